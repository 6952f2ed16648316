// The prompt form at the bottom of a chat screen: text, images, send and stop. The images are the
// draft's (its store adds, removes and reports them); PromptImages shows them.
import ArrowUp from "lucide-solid/icons/arrow-up";
import ChevronDown from "lucide-solid/icons/chevron-down";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import { createEffect, createSignal, onCleanup, onMount, Show } from "solid-js";
import { Button } from "~/components/ui/button";
import { showWarning } from "~/components/ui/toast";
import { cx } from "~/lib/utils";
import { useChatHistory, useSessions } from "~/stores/app";
import { loadModels, modelsStore } from "~/stores/models";
import { PromptUndoHistory, usePromptDraft } from "~/stores/promptDraft";
import { useSessionMode } from "~/stores/sessionMode";
import { fitAfterWrite, fitToContent } from "./autosize";
import { ImageSourcePopover, ImageStrip } from "./PromptImages";

/** A filled square in the text colour, so that it follows the colour mode. */
function StopIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" class="size-4" aria-hidden="true" data-part="stop-icon">
      <rect x="5" y="5" width="14" height="14" rx="2.5" />
    </svg>
  );
}

export function PromptInput() {
  const { currentSession, resolveModel } = useSessions();
  const { answerStreaming, chatBusy, promptPending, stopGeneration, submitPrompt } = useChatHistory();
  const mode = useSessionMode();
  const draft = usePromptDraft();
  // The draft holds something to send in this mode, whatever the model.
  const draftHasContent = () => draft.state.text !== "" || mode === "h2h" || (draft.state.imagePaths?.length ?? 0) > 0;
  const canSubmit = () => resolveModel(mode) !== undefined && draftHasContent();
  // The models are being read again before a send.
  const [checking, setChecking] = createSignal(false);
  const [formHeight, setFormHeight] = createSignal(0);
  const history = new PromptUndoHistory();
  let form!: HTMLFormElement;
  let field!: HTMLTextAreaElement;

  // The form acts on the mode's current session (none for a new chat); what other sessions have
  // under way does not hold it back.
  const session = () => currentSession(mode)?.id;
  const resetHistory = () => history.reset(draft.state.text);
  const showStop = () => answerStreaming(mode, session());
  const submitting = () => checking() || promptPending(mode, session());
  // A call of this session (a prompt, a regeneration, an edit, a version switch) is changing its branch.
  const sendable = () => !checking() && !chatBusy(mode, session()) && canSubmit();

  const send = async () => {
    if (checking() || chatBusy(mode, session())) return;
    // No model: the server may have been out of reach when its models were read. They are read
    // again, which says why when it fails, and a draft is never kept back without words.
    if (resolveModel(mode) === undefined && draftHasContent()) {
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
    const prompt = draft.draftPrompt();
    let responded = false;
    resetHistory();
    draft.clearDraftImages();
    try {
      await submitPrompt(prompt, model, mode, (sessionId) => {
        responded = true;
        // The draft belongs to the session on screen: text typed there since the send stays when
        // the answer is of another session.
        if (currentSession(mode)?.id !== sessionId && draft.state.text !== prompt.text) return;
        draft.clearSentPrompt();
        resetHistory();
      });
    } catch {
      // The flow has said why; the text is still in the draft, and so are the images again unless
      // the prompt was stored with them.
      if (!responded && prompt.imagePaths) draft.restoreDraftImages(prompt.imagePaths);
    }
  };

  const onInput = (e: InputEvent & { currentTarget: HTMLTextAreaElement }) => {
    const after = e.currentTarget.value;
    history.input(draft.state.text, after, e.inputType);
    draft.setDraftText(after);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // Keys of an input method's composition (Enter among them: it commits the text) are its own.
    if (e.isComposing || e.keyCode === 229) return;
    const mod = e.ctrlKey || e.metaKey;
    const z = e.key.toLowerCase() === "z";
    if (mod && z && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      const text = history.undo(draft.state.text);
      if (text !== undefined) draft.setDraftText(text);
    } else if (mod && z && e.shiftKey && !e.altKey) {
      if (!history.canRedo) return;
      e.preventDefault();
      draft.setDraftText(history.redo()!);
    } else if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey) {
      e.preventDefault();
      void send();
    }
  };

  const onPaste = (e: ClipboardEvent) => {
    if (e.clipboardData && draft.pasteIntoDraft(e.clipboardData)) e.preventDefault();
  };

  // The field follows the draft, also when something else writes it.
  createEffect(() => {
    const text = draft.state.text;
    if (field.value === text) {
      fitToContent(field);
    } else {
      field.value = text;
      fitAfterWrite(field);
    }
  });

  onMount(() => {
    const observer = new ResizeObserver(() => setFormHeight(form.offsetHeight));
    observer.observe(form);
    onCleanup(() => observer.disconnect());
    setFormHeight(form.offsetHeight);
  });

  onCleanup(draft.listenForDrops());

  return (
    <form
      ref={form}
      class="relative z-10 -mt-4 flex w-full flex-col rounded-t-xl border border-b-0 bg-background transition-[margin] duration-300"
      style={{ "margin-bottom": draft.promptCollapsed() ? `-${Math.max(0, formHeight() - 16)}px` : "0px" }}
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <button
        type="button"
        aria-label={draft.promptCollapsed() ? "Show prompt" : "Hide prompt"}
        class="flex h-4 w-full items-center justify-center text-muted-foreground hover:text-foreground"
        onClick={() => draft.setPromptCollapsed(!draft.promptCollapsed())}
      >
        <ChevronDown class={cx("size-3 transition-transform", draft.promptCollapsed() && "rotate-180")} />
      </button>
      <Show when={draft.state.imagePaths}>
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
