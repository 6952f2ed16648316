import { freshChatState } from "~/test/chatFixtures";
import type { FakeBridge } from "~/test/fakeBridge";
import {
  addDraftImages,
  changedPart,
  draftPrompt,
  draftWithQuote,
  hasSupportedImageExtension,
  promptDraft,
  PromptUndoHistory,
  removeDraftImage,
  resetDraft,
  setDraftText,
  setUseSystemPrompt,
  thumbnailOf,
} from "./promptDraft";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = freshChatState();
});

describe("PromptDraft", () => {
  it("adds each image reference once, keeps an emptied list, and leaves images out of a reset", () => {
    addDraftImages([]);
    expect(promptDraft.imagePaths).toBeUndefined();
    addDraftImages(["/a.png", "/b.png", "/a.png"]);
    addDraftImages(["/b.png", "clipboard:1"]);
    expect(promptDraft.imagePaths).toEqual(["/a.png", "/b.png", "clipboard:1"]);
    removeDraftImage(1);
    expect(promptDraft.imagePaths).toEqual(["/a.png", "clipboard:1"]);
    setDraftText("hi");
    setUseSystemPrompt(true);
    resetDraft();
    expect(promptDraft).toEqual({ text: "", useSystemPrompt: false, imagePaths: ["/a.png", "clipboard:1"] });
    removeDraftImage(0);
    removeDraftImage(0);
    expect(draftPrompt()).toEqual({ text: "", useSystemPrompt: false, imagePaths: [] });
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
    await thumbnailOf("/a.png");
    await thumbnailOf("/a.png");
    expect(bridge.callsOf("get_thumbnail_base64")).toHaveLength(1);
    bridge.on("get_thumbnail_base64", () => {
      throw "Not exists";
    });
    await expect(thumbnailOf("clipboard:9")).rejects.toBe("Not exists");
    await expect(thumbnailOf("clipboard:9")).rejects.toBe("Not exists");
    expect(bridge.callsOf("get_thumbnail_base64")).toHaveLength(3);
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
