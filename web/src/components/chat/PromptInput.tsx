// The prompt form at the bottom of a chat screen: text, images, send and stop.
import ArrowUp from "lucide-solid/icons/arrow-up";
import ChevronDown from "lucide-solid/icons/chevron-down";
import HardDrive from "lucide-solid/icons/hard-drive";
import Images from "lucide-solid/icons/images";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import X from "lucide-solid/icons/x";
import { createEffect, createSignal, For, Match, onCleanup, onMount, Show, Switch } from "solid-js";
import { Button } from "~/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "~/components/ui/dialog";
import { showError, showWarning } from "~/components/ui/toast";
import { createBoxedLoad, loadError, loadedValue } from "~/lib/boxedLoad";
import { call } from "~/lib/commands";
import { describeFailure } from "~/lib/failures";
import { listen, type UnlistenFn } from "~/lib/ipc";
import type { ClipboardImagePayload } from "~/lib/records";
import { cn } from "~/lib/utils";
import { answerStreaming, chatBusy, promptPending, stopGeneration, submitPrompt } from "~/stores/chatHistory";
import { loadModels, modelsStore } from "~/stores/models";
import {
  addDraftImages,
  clearDraftImages,
  dataUrl,
  draftPrompt,
  hasSupportedImageExtension,
  pasteClipboardImage,
  promptCollapsed,
  promptDraft,
  PromptUndoHistory,
  removeDraftImage,
  resetDraft,
  restoreDraftImages,
  setDraftText,
  setPromptCollapsed,
  SUPPORTED_IMAGE_EXTENSIONS,
  thumbnailOf,
} from "~/stores/promptDraft";
import { useSessionMode, type SessionMode } from "~/stores/sessionMode";
import { currentSession, resolveModel } from "~/stores/sessions";
import { fitToContent } from "./autosize";
import { BrokenImage, TooltipButton } from "./controls";

export const DROP_EVENT = "corvala://drag-drop";
const MULTIMODAL_ARTICLE = "https://en.wikipedia.org/wiki/Large_language_model#Multimodality";

/** Whether the draft holds something to send in this mode, whatever the model. */
function draftHasContent(mode: SessionMode): boolean {
  return promptDraft.text !== "" || mode === "h2h" || (promptDraft.imagePaths?.length ?? 0) > 0;
}

/** Whether the draft can be sent in this mode. */
export function canSubmit(mode: SessionMode): boolean {
  return resolveModel(mode) !== undefined && draftHasContent(mode);
}

/** Opens the file dialog and adds the chosen images to the draft. */
export async function pickImages(): Promise<void> {
  const result = await call("plugin:dialog|open", {
    options: {
      multiple: true,
      directory: false,
      canCreateDirectories: true,
      title: "Select images",
      filters: [{ name: "Supported image format", extensions: SUPPORTED_IMAGE_EXTENSIONS }],
    },
  });
  const paths = result == null ? [] : Array.isArray(result) ? result : [result];
  addDraftImages(paths);
}

/** Adds the dropped files that are images; warns when a drop holds none. */
export function dropImages(paths: readonly string[]): void {
  const images = paths.filter(hasSupportedImageExtension);
  if (images.length > 0) addDraftImages(images);
  else if (paths.length > 0) showWarning("No supported image files found in drop.");
}

/**
 * An error toast behind a fixed lead: a back-end text as its sentence (the text below it), an
 * error of the page as "Error: " and its message.
 */
function reportFailure(lead: string, err: unknown): void {
  const failure = typeof err === "string" ? describeFailure(err) : { summary: String(err), details: undefined };
  if (failure.details === undefined) showError(lead + failure.summary);
  else showError(lead + failure.summary, failure.details);
}

async function pixelsOfFile(file: File): Promise<ClipboardImagePayload> {
  const bitmap = await createImageBitmap(file);
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Failed to read clipboard image");
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return { rgba: Array.from(data), width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

/**
 * Adds a pasted image to the draft: a file the paste carries is decoded here; without one the
 * clipboard plug-in reads the system clipboard on the back end's side.
 */
export async function pasteImage(item?: DataTransferItem): Promise<void> {
  try {
    const file = item?.getAsFile();
    if (file) {
      const ref = await call("save_clipboard_image", { payload: await pixelsOfFile(file) });
      addDraftImages([ref]);
    } else {
      await pasteClipboardImage();
    }
  } catch (err) {
    reportFailure("Failed to paste image: ", err);
  }
}

/** Whether a paste carries text; WebKitGTK lists no items or types but answers `getData`. */
function carriesText(data: DataTransfer): boolean {
  if ([...data.items].some((item) => item.kind === "string" && item.type === "text/plain")) return true;
  return typeof data.getData === "function" && data.getData("text/plain") !== "";
}

function ImageBox(props: { reference: string; onRemove: () => void }) {
  const thumb = createBoxedLoad(() => props.reference, thumbnailOf);
  return (
    <div class="group relative min-w-40 shrink-0" data-part="image-box">
      <Switch>
        <Match when={thumb().state === "loading"}>
          <div class="size-[200px] animate-pulse rounded-[6px] bg-muted" data-part="thumb-placeholder" />
        </Match>
        <Match when={loadedValue(thumb())}>
          {(t) => (
            <img class="max-h-[200px] rounded-[6px]" src={dataUrl(t().mime, t().base64)} alt="N/A" title={t().path} />
          )}
        </Match>
        <Match when={thumb().state === "failed"}>
          <BrokenImage class="size-[200px]" error={loadError(thumb()) ?? ""} label={props.reference.split("/").pop()} />
        </Match>
      </Switch>
      <button
        type="button"
        aria-label="Remove image"
        class="absolute right-1 top-1 rounded-full bg-background/90 p-1 opacity-0 shadow group-hover:opacity-100"
        onClick={() => props.onRemove()}
      >
        <X class="size-3" />
      </button>
    </div>
  );
}

export function ImageStrip() {
  return (
    <div class="flex gap-2 overflow-x-auto px-3 pt-2" data-part="image-strip">
      {/* Keyed by reference (each occurs once): removing one box leaves the others' thumbnails alone. */}
      <For each={promptDraft.imagePaths ?? []}>
        {(ref, position) => <ImageBox reference={ref} onRemove={() => removeDraftImage(position())} />}
      </For>
    </div>
  );
}

export function ImageSourcePopover() {
  const [open, setOpen] = createSignal(false);
  const fromDevice = async () => {
    try {
      await pickImages();
      setOpen(false);
    } catch {
      // The dialog stays open.
    }
  };
  const openArticle = (e: MouseEvent) => {
    e.preventDefault();
    void call("plugin:opener|open_url", { url: MULTIMODAL_ARTICLE }).catch(() => {});
  };
  return (
    <Dialog open={open()} onOpenChange={setOpen}>
      <TooltipButton tooltip="Attach images" variant="outline" class="size-8" onClick={() => setOpen(true)}>
        <Images />
      </TooltipButton>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Select image source</DialogTitle>
          <DialogDescription>
            NOTE: Only{" "}
            <a href={MULTIMODAL_ARTICLE} target="_blank" class="underline" onClick={openArticle}>
              multimodal models
            </a>{" "}
            can read images.
          </DialogDescription>
        </DialogHeader>
        <Button variant="outline" onClick={() => void fromDevice()}>
          <HardDrive /> From this device
        </Button>
      </DialogContent>
    </Dialog>
  );
}

/** A filled square in the text colour, so that it follows the colour mode. */
function StopIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" class="size-4" aria-hidden="true" data-part="stop-icon">
      <rect x="5" y="5" width="14" height="14" rx="2.5" />
    </svg>
  );
}

export function PromptInput() {
  const mode = useSessionMode();
  // The models are being read again before a send.
  const [checking, setChecking] = createSignal(false);
  const [formHeight, setFormHeight] = createSignal(0);
  const history = new PromptUndoHistory();
  let form!: HTMLFormElement;
  let field!: HTMLTextAreaElement;

  // The form acts on the mode's current session (none for a new chat); what other sessions have
  // under way does not hold it back.
  const session = () => currentSession(mode)?.id;
  const resetHistory = () => history.reset(promptDraft.text);
  const showStop = () => answerStreaming(mode, session());
  const submitting = () => checking() || promptPending(mode, session());
  // A call of this session (a prompt, a regeneration, an edit, a version switch) is changing its branch.
  const sendable = () => !checking() && !chatBusy(mode, session()) && canSubmit(mode);

  const send = async () => {
    if (checking() || chatBusy(mode, session())) return;
    // No model: the server may have been out of reach when its models were read. They are read
    // again, which says why when it fails, and a draft is never kept back without words.
    if (resolveModel(mode) === undefined && draftHasContent(mode)) {
      setChecking(true);
      try {
        await loadModels();
      } finally {
        setChecking(false);
      }
      if (resolveModel(mode) === undefined) {
        if (modelsStore.status === "fetched") showWarning("No model selected.");
        return;
      }
    }
    if (!sendable()) return;
    const model = resolveModel(mode);
    if (!model) return;
    const prompt = draftPrompt();
    let responded = false;
    resetHistory();
    clearDraftImages();
    try {
      await submitPrompt(prompt, model, mode, (sessionId) => {
        responded = true;
        // The draft belongs to the session on screen: text typed there since the send stays when
        // the answer is of another session.
        if (currentSession(mode)?.id !== sessionId && promptDraft.text !== prompt.text) return;
        resetDraft();
        resetHistory();
      });
    } catch {
      // The flow has said why; the text is still in the draft, and so are the images again unless
      // the prompt was stored with them.
      if (!responded && prompt.imagePaths) restoreDraftImages(prompt.imagePaths);
    }
  };

  const onInput = (e: InputEvent & { currentTarget: HTMLTextAreaElement }) => {
    const after = e.currentTarget.value;
    history.input(promptDraft.text, after, e.inputType);
    setDraftText(after);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys of an input method's composition (Enter among them: it commits the text) are its own.
    if (e.isComposing || e.keyCode === 229) return;
    const mod = e.ctrlKey || e.metaKey;
    const z = e.key.toLowerCase() === "z";
    if (mod && z && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      const text = history.undo(promptDraft.text);
      if (text !== undefined) setDraftText(text);
    } else if (mod && z && e.shiftKey && !e.altKey) {
      if (!history.canRedo) return;
      e.preventDefault();
      setDraftText(history.redo()!);
    } else if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey) {
      e.preventDefault();
      void send();
    }
  };

  const onPaste = (e: ClipboardEvent) => {
    const data = e.clipboardData;
    if (!data) return;
    const image = [...data.items].find((item) => item.kind === "file" && item.type.startsWith("image/"));
    // WebKitGTK gives the page no item for an image on the system clipboard: a paste without an
    // image file and without text asks the clipboard plug-in.
    if (!image && carriesText(data)) return;
    e.preventDefault();
    void pasteImage(image);
  };

  // The field follows the draft, also when something else writes it.
  createEffect(() => {
    if (field.value !== promptDraft.text) field.value = promptDraft.text;
    fitToContent(field);
  });

  onMount(() => {
    const observer = new ResizeObserver(() => setFormHeight(form.offsetHeight));
    observer.observe(form);
    onCleanup(() => observer.disconnect());
    setFormHeight(form.offsetHeight);
  });

  let unlisten: UnlistenFn | undefined;
  let unmounted = false;
  listen<{ paths?: string[] } | null>(DROP_EVENT, (event) => dropImages(event.payload?.paths ?? [])).then(
    (stop) => {
      if (unmounted) stop();
      else unlisten = stop;
    },
    (err) => reportFailure("Failed to enable drag-and-drop: ", err),
  );
  onCleanup(() => {
    unmounted = true;
    unlisten?.();
  });

  return (
    <form
      ref={form}
      class="relative z-10 -mt-4 flex w-full flex-col rounded-t-xl border border-b-0 bg-background transition-[margin] duration-300"
      style={{ "margin-bottom": promptCollapsed() ? `-${Math.max(0, formHeight() - 16)}px` : "0px" }}
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <button
        type="button"
        aria-label={promptCollapsed() ? "Show prompt" : "Hide prompt"}
        class="flex h-4 w-full items-center justify-center text-muted-foreground hover:text-foreground"
        onClick={() => setPromptCollapsed(!promptCollapsed())}
      >
        <ChevronDown class={cn("size-3 transition-transform", promptCollapsed() && "rotate-180")} />
      </button>
      <Show when={promptDraft.imagePaths}>
        <ImageStrip />
      </Show>
      <textarea
        ref={field}
        name="prompt"
        rows={1}
        placeholder="Enter your prompt here"
        class="max-h-[80vh] w-full resize-none border-0 bg-transparent px-4 py-2 text-sm outline-none md:max-h-[60vh] lg:max-h-[30vh]"
        onInput={onInput}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onFocus={resetHistory}
        onBlur={resetHistory}
      />
      <div class="flex items-center justify-between px-3 pb-3">
        <ImageSourcePopover />
        <Show
          when={showStop()}
          fallback={
            <Button
              type="submit"
              size="icon"
              title="Send prompt"
              aria-label="Send prompt"
              class="size-8 rounded-full"
              disabled={!sendable()}
            >
              <Show when={submitting()} fallback={<ArrowUp />}>
                <LoaderCircle class="animate-spin" />
              </Show>
            </Button>
          }
        >
          <Button
            type="button"
            size="icon"
            variant="outline"
            title="Stop generation"
            aria-label="Stop generation"
            class="size-8 rounded-full"
            onClick={() => stopGeneration(mode, session())}
          >
            <StopIcon />
          </Button>
        </Show>
      </div>
    </form>
  );
}
