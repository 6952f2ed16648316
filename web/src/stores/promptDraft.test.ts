import { freshChatState } from "~/test/chatFixtures";
import { flush, type FakeBridge } from "~/test/fakeBridge";
import { clearToasts, texts } from "~/test/toasts";
import {
  changedPart,
  draftWithQuote,
  DROP_EVENT,
  hasSupportedImageExtension,
  PromptUndoHistory,
  type PromptDraftStore,
} from "./promptDraft";

let bridge: FakeBridge;
let draft: PromptDraftStore;

beforeEach(() => {
  ({ bridge, draft } = freshChatState());
  clearToasts();
});

describe("PromptDraft", () => {
  it("adds each image reference once, keeps an emptied list, and keeps its images when a sent prompt is cleared", () => {
    draft.addDraftImages([]);
    expect(draft.state.imagePaths).toBeUndefined();
    draft.addDraftImages(["/a.png", "/b.png", "/a.png"]);
    draft.addDraftImages(["/b.png", "clipboard:1"]);
    expect(draft.state.imagePaths).toEqual(["/a.png", "/b.png", "clipboard:1"]);
    draft.removeDraftImage(1);
    expect(draft.state.imagePaths).toEqual(["/a.png", "clipboard:1"]);
    draft.setDraftText("hi");
    draft.setUseSystemPrompt(true);
    draft.clearSentPrompt();
    expect(draft.state).toEqual({ text: "", useSystemPrompt: false, imagePaths: ["/a.png", "clipboard:1"] });
    draft.removeDraftImage(0);
    draft.removeDraftImage(0);
    expect(draft.draftPrompt()).toEqual({ text: "", useSystemPrompt: false, imagePaths: [] });
  });

  it.each([
    ["", "x", "> x\n\n"],
    ["abc", "x", "abc\n\n> x\n\n"],
    ["abc\n", "x", "abc\n\n> x\n\n"],
    ["abc\n\n", "l1\r\nl2", "abc\n\n> l1\n> l2\n\n"],
  ])("quotes into %j", (draft, selection, result) => {
    expect(draftWithQuote(draft, selection)).toBe(result);
  });

  it.each([
    ["/x/cat.PNG", true],
    ["/x/photo.heif", true],
    ["/x/a.tar.gz", false],
    ["/x/noext", false],
    ["/x.png/readme", false],
  ])("filters %s by its extension", (path, ok) => {
    expect(hasSupportedImageExtension(path)).toBe(ok);
  });

  it("fetches a thumbnail once and does not keep a failed one", async () => {
    bridge.on("get_thumbnail_base64", (args) => ({ path: args.path, mime: "image/png", base64: "QQ==" }));
    await draft.thumbnailOf("/a.png");
    await draft.thumbnailOf("/a.png");
    expect(bridge.callsOf("get_thumbnail_base64")).toHaveLength(1);
    bridge.on("get_thumbnail_base64", () => {
      throw "Not exists";
    });
    await expect(draft.thumbnailOf("clipboard:9")).rejects.toBe("Not exists");
    await expect(draft.thumbnailOf("clipboard:9")).rejects.toBe("Not exists");
    expect(bridge.callsOf("get_thumbnail_base64")).toHaveLength(3);
  });
});

describe("attaching images", () => {
  const textItem = { kind: "string", type: "text/plain", getAsFile: () => null };
  const imageItem = { kind: "file", type: "image/png", getAsFile: () => null };
  const fileItem = { kind: "file", type: "application/pdf", getAsFile: () => null };
  const paste = (items: object[], text = "") => ({ items, getData: () => text }) as unknown as DataTransfer;

  it.each([
    ["an image file", paste([textItem, imageItem]), true],
    ["text", paste([textItem]), false],
    ["text that only getData tells", paste([], "hello"), false],
    ["nothing that the page can see", paste([]), true],
    ["a file that is no image", paste([fileItem]), true],
  ])("takes a paste of %s for the clipboard image: %s", async (_, data, taken) => {
    bridge.on("plugin:clipboard-manager|paste_image", () => "clipboard:1");
    expect(draft.pasteIntoDraft(data)).toBe(taken);
    await flush();
    expect(draft.state.imagePaths).toEqual(taken ? ["clipboard:1"] : undefined);
  });

  it.each([
    ["several paths", ["/p/a.png", "/p/b.jpg"], ["/p/a.png", "/p/b.jpg"]],
    ["one path", "/p/a.png", ["/p/a.png"]],
    ["nothing (cancelled)", null, undefined],
  ])("adds what the file dialog answers: %s", async (_, answer, paths) => {
    bridge.on("plugin:dialog|open", () => answer);
    await draft.pickImages();
    expect(draft.state.imagePaths).toEqual(paths);
  });

  it("takes the images of a drop and warns about a drop without any; an empty drop says nothing", () => {
    draft.dropImages(["/d/notes.txt", "/d/A.WEBP", "/d/b.gif"]);
    draft.dropImages([]);
    expect(texts("warning")).toEqual([]);
    draft.dropImages(["/d/notes.txt"]);
    expect(draft.state.imagePaths).toEqual(["/d/A.WEBP", "/d/b.gif"]);
    expect(texts("warning")).toEqual(["No supported image files found in drop."]);
  });

  it("stops listening for drops even when stopped before the listener was in place", async () => {
    const stop = draft.listenForDrops();
    stop();
    await flush();
    expect(bridge.unlistened.map((u) => u.event)).toEqual([DROP_EVENT]);
    bridge.fire(DROP_EVENT, { paths: ["/d/a.png"] });
    expect(draft.state.imagePaths).toBeUndefined();

    const stopLater = draft.listenForDrops();
    await flush();
    bridge.fire(DROP_EVENT, { paths: ["/d/a.png"] });
    bridge.fire(DROP_EVENT, null);
    expect(draft.state.imagePaths).toEqual(["/d/a.png"]);
    stopLater();
    bridge.fire(DROP_EVENT, { paths: ["/d/b.png"] });
    expect(draft.state.imagePaths).toEqual(["/d/a.png"]);
  });
});

describe("PromptUndoHistory", () => {
  /** Types the text one character at a time, as the text area reports it. */
  function type(history: PromptUndoHistory, from: string, text: string): string {
    let current = from;
    for (const ch of text) {
      history.input(current, current + ch, "insertText");
      current += ch;
    }
    return current;
  }

  it("undoes and redoes word by word", () => {
    const h = new PromptUndoHistory();
    h.reset("");
    const text = type(h, "", "hello world");
    expect(h.undo(text)).toBe("hello ");
    expect(h.undo("hello ")).toBe("");
    expect(h.undo("")).toBeUndefined();
    expect(h.redo()).toBe("hello ");
    expect(h.redo()).toBe("hello world");
    expect(h.redo()).toBeUndefined();
  });

  it("checkpoints at pastes, word deletions and punctuation; any typing empties the redo stack", () => {
    const h = new PromptUndoHistory();
    h.reset("ab");
    h.input("ab", "abPASTED", "insertFromPaste");
    expect(h.undo("abPASTED")).toBe("ab");
    expect(h.canRedo).toBe(true);
    h.input("ab", "abc", "insertText");
    expect(h.canRedo).toBe(false);
    h.input("abc", "abc,", "insertText");
    expect(h.undo("abc,")).toBe("ab");
  });

  it.each([
    ["abc", "abXc", "X"],
    ["hello world", "hello  world", " "],
    ["aaa", "aa", "a"],
    ["abc", "xyz", "abcxyz"],
  ])("finds the changed part of %j to %j", (before, after, part) => {
    expect(changedPart(before, after)).toBe(part);
  });
});
