// PromptDraft: what is being written in the prompt form, shared by both chat screens; with the
// form's collapse flag, the images attached from a dialog, a paste or a drop, the thumbnail cache
// and the word-wise undo history of the text area.
import { createContext, createSignal, useContext } from "solid-js";
import { createStore } from "solid-js/store";
import { call } from "~/lib/commands";
import { describeFailure } from "~/lib/failures";
import { listen } from "~/lib/ipc";
import { notifyError, notifyWarning } from "~/lib/notify";
import type { Base64ImagePayload, ClipboardImagePayload, Prompt } from "~/lib/records";

export type { Base64ImagePayload } from "~/lib/records";

export interface PromptDraft {
  text: string;
  imagePaths?: string[];
  useSystemPrompt: boolean;
}

export type PromptDraftStore = ReturnType<typeof createPromptDraft>;

/** Every line of the selection quoted with "> ", joined with line feeds. */
function quoteLines(selection: string): string {
  return selection
    .split(/\r?\n/)
    .map((line) => `> ${line}`)
    .join("\n");
}

/** The draft text with a quote of the selection added at its end. */
export function draftWithQuote(current: string, selection: string): string {
  const quote = quoteLines(selection);
  if (!current) return `${quote}\n\n`;
  const separator = current.endsWith("\n\n") ? "" : current.endsWith("\n") ? "\n" : "\n\n";
  return `${current}${separator}${quote}\n\n`;
}

export const SUPPORTED_IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "bmp", "tiff", "webp", "heif", "ico"];

/** Whether the text after the path's last "." names a supported image format. */
export function hasSupportedImageExtension(path: string): boolean {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return false;
  return SUPPORTED_IMAGE_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

/** The event of files dropped on the window. */
export const DROP_EVENT = "corvala://drag-drop";

/**
 * An error notice behind a fixed lead: a back-end text as its sentence (the text below it), an
 * error of the page as "Error: " and its message.
 */
function reportFailure(lead: string, err: unknown): void {
  const failure = typeof err === "string" ? describeFailure(err) : { summary: String(err), details: undefined };
  if (failure.details === undefined) notifyError(lead + failure.summary);
  else notifyError(lead + failure.summary, failure.details);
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

/** Whether a paste carries text; WebKitGTK lists no items or types but answers `getData`. */
function carriesText(data: DataTransfer): boolean {
  if ([...data.items].some((item) => item.kind === "string" && item.type === "text/plain")) return true;
  return typeof data.getData === "function" && data.getData("text/plain") !== "";
}

/** The data URL of an image carried as Base64 text. */
export function dataUrl(mime: string | null | undefined, base64: string): string {
  return `data:${mime ?? ""};base64,${base64}`;
}

// ---- PromptDraftStore -----------------------------------------------------------------------

/** An empty draft; the interface uses the one of PromptDraftContext. */
export function createPromptDraft() {
  const [draft, setDraft] = createStore<PromptDraft>({ text: "", useSystemPrompt: false });
  const [promptCollapsed, setPromptCollapsed] = createSignal(false);
  const thumbnailCache = new Map<string, { payload: Base64ImagePayload; storedAt: number }>();

  const setDraftText = (text: string): void => {
    setDraft("text", text);
  };

  /** Appends the references that the draft does not hold yet, in their order. */
  const addDraftImages = (refs: readonly string[]): void => {
    if (refs.length === 0) return;
    const next = [...(draft.imagePaths ?? [])];
    for (const ref of refs) if (!next.includes(ref)) next.push(ref);
    setDraft("imagePaths", next);
  };

  /** Adds the dropped files that are images; warns when a drop holds none. */
  const dropImages = (paths: readonly string[]): void => {
    const images = paths.filter(hasSupportedImageExtension);
    if (images.length > 0) addDraftImages(images);
    else if (paths.length > 0) notifyWarning("No supported image files found in drop.");
  };

  /**
   * Reads the system clipboard's image into the back end's pasted-image cache (its pixels never
   * cross the bridge) and adds its reference to the draft; nothing when the clipboard holds none.
   */
  const pasteClipboardImage = async (): Promise<void> => {
    const ref = await call("plugin:clipboard-manager|paste_image");
    if (ref !== null) addDraftImages([ref]);
  };

  /**
   * Adds a pasted image to the draft: a file the paste carries is decoded here; without one the
   * clipboard plug-in reads the system clipboard on the back end's side.
   */
  const pasteImage = async (item?: DataTransferItem): Promise<void> => {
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
  };

  return {
    /** The draft, read reactively. */
    state: draft as Readonly<PromptDraft>,

    setDraftText,

    setUseSystemPrompt(on: boolean): void {
      setDraft("useSystemPrompt", on);
    },

    addDraftImages,

    removeDraftImage(position: number): void {
      const list = draft.imagePaths;
      if (!list) return;
      setDraft(
        "imagePaths",
        list.filter((_, i) => i !== position),
      );
    },

    /** Puts back images that a failed submission took: in front of any added since. */
    restoreDraftImages(refs: readonly string[]): void {
      const added = draft.imagePaths ?? [];
      setDraft("imagePaths", [...refs, ...added.filter((ref) => !refs.includes(ref))]);
    },

    /** Takes the images out of the draft (they leave with a submission). */
    clearDraftImages(): void {
      setDraft("imagePaths", undefined);
    },

    /** The sent prompt was answered: empties the text and the system prompt choice, not the images. */
    clearSentPrompt(): void {
      setDraft({ text: "", useSystemPrompt: false });
    },

    /** A copy of the draft as a submission carries it. */
    draftPrompt(): Prompt {
      const prompt: Prompt = { text: draft.text, useSystemPrompt: draft.useSystemPrompt };
      if (draft.imagePaths) prompt.imagePaths = [...draft.imagePaths];
      return prompt;
    },

    addQuoteToDraft(selection: string): void {
      setDraftText(draftWithQuote(draft.text, selection));
    },

    /** PromptCollapsed: the prompt form is hidden below the conversation. */
    promptCollapsed,
    setPromptCollapsed,

    /** Opens the file dialog and adds the chosen images to the draft. */
    async pickImages(): Promise<void> {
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
    },

    dropImages,

    /** Takes the files dropped on the window into the draft until the returned function is called. */
    listenForDrops(): () => void {
      let unlisten: (() => void) | undefined;
      let stopped = false;
      listen<{ paths?: string[] } | null>(DROP_EVENT, (event) => dropImages(event.payload?.paths ?? [])).then(
        (stop) => {
          if (stopped) stop();
          else unlisten = stop;
        },
        (err) => reportFailure("Failed to enable drag-and-drop: ", err),
      );
      return () => {
        stopped = true;
        unlisten?.();
      };
    },

    /**
     * Takes a paste's image into the draft; false when the paste is text and stays the field's.
     * WebKitGTK gives the page no item for an image on the system clipboard: a paste without an
     * image file and without text asks the clipboard plug-in.
     */
    pasteIntoDraft(data: DataTransfer): boolean {
      const image = [...data.items].find((item) => item.kind === "file" && item.type.startsWith("image/"));
      if (!image && carriesText(data)) return false;
      void pasteImage(image);
      return true;
    },

    /** The thumbnail of a reference: from the cache, else fetched once and kept. */
    async thumbnailOf(ref: string): Promise<Base64ImagePayload> {
      const cached = thumbnailCache.get(ref);
      if (cached) return cached.payload;
      const payload = await call("get_thumbnail_base64", { path: ref });
      thumbnailCache.set(ref, { payload, storedAt: Date.now() });
      return payload;
    },
  };
}

/** The prompt draft of both chat screens: one for the life of the interface, or a provider's. */
export const PromptDraftContext = createContext<PromptDraftStore>(createPromptDraft());

export function usePromptDraft(): PromptDraftStore {
  return useContext(PromptDraftContext);
}

// ---- PromptUndoHistory ----------------------------------------------------------------------

const CHECKPOINT_INPUTS = new Set(["insertFromPaste", "insertFromDrop", "deleteWordBackward", "deleteWordForward"]);
const BREAK_CHARACTER = /[\s\p{P}]/u;

/** The removed text followed by the added text, between the common beginning and end. */
export function changedPart(before: string, after: string): string {
  let start = 0;
  const shorter = Math.min(before.length, after.length);
  while (start < shorter && before[start] === after[start]) start++;
  let end = 0;
  while (end < shorter - start && before[before.length - 1 - end] === after[after.length - 1 - end]) end++;
  return before.slice(start, before.length - end) + after.slice(start, after.length - end);
}

/** Undo and redo of the prompt text, one step per word. */
export class PromptUndoHistory {
  #undo: string[] = [];
  #redo: string[] = [];
  #checkpoint = "";

  reset(text: string): void {
    this.#undo = [];
    this.#redo = [];
    this.#checkpoint = text;
  }

  get canRedo(): boolean {
    return this.#redo.length > 0;
  }

  /** Records an input that turned `before` into `after`. */
  input(before: string, after: string, inputType: string | undefined): void {
    if (before === after) return;
    const checkpoint =
      (inputType !== undefined && CHECKPOINT_INPUTS.has(inputType)) || BREAK_CHARACTER.test(changedPart(before, after));
    if (checkpoint) {
      push(this.#undo, this.#checkpoint);
      this.#checkpoint = after;
    }
    this.#redo = [];
  }

  /** The text after an undo, or undefined when nothing changes. */
  undo(text: string): string | undefined {
    if (text !== this.#checkpoint) {
      push(this.#redo, text);
      return this.#checkpoint;
    }
    const previous = this.#undo.pop();
    if (previous === undefined) return undefined;
    push(this.#redo, text);
    this.#checkpoint = previous;
    return previous;
  }

  /** The text after a redo, or undefined with an empty redo stack. */
  redo(): string | undefined {
    const next = this.#redo.pop();
    if (next === undefined) return undefined;
    push(this.#undo, this.#checkpoint);
    this.#checkpoint = next;
    return next;
  }
}

function push(stack: string[], text: string): void {
  if (stack[stack.length - 1] !== text) stack.push(text);
}
