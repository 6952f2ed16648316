import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { Suspense } from "solid-js";
import { showError, showWarning } from "~/components/ui/toast";
import { DROP_EVENT } from "~/stores/promptDraft";
import type { SessionMode } from "~/stores/sessionMode";
import { freshChatState, localModel, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { deferred, flush, type FakeBridge } from "~/test/fakeBridge";
import { clearToasts, texts } from "~/test/toasts";
import { PromptInput } from "./PromptInput";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;

// The parts made when first asked for load on demand; loaded ahead here, their first use in a test
// does not wait for the test runner to transform them.
beforeAll(() => Promise.all([import("./ImageSourceDialog")]));

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  vi.mocked(showError).mockClear();
  vi.mocked(showWarning).mockClear();
  clearToasts();
  await useModels(bridge, ["llama3:8b"]);
  bridge.on("get_session", () => sessionRecord(1));
  bridge.on("get_current_branch", () => []);
  bridge.on("get_thumbnail_base64", (args) => ({ path: args.path, mime: "image/png", base64: "QQ==" }));
  await chat.sessions.selectSession(1, "normal");
});

function mount(mode: SessionMode = "normal") {
  const result = chat.renderIn(() => <PromptInput />, mode);
  const field = document.querySelector('textarea[name="prompt"]') as HTMLTextAreaElement;
  const send = () => screen.queryByLabelText("Send prompt") as HTMLButtonElement | null;
  return { ...result, field, send };
}

function typeText(field: HTMLTextAreaElement, value: string) {
  fireEvent.input(field, { target: { value }, inputType: "insertText" });
}

describe("sending", () => {
  it.each([
    ["normal", "", undefined, true],
    ["h2h", "", undefined, false],
    ["normal", "   ", undefined, false],
    ["normal", "", ["/a.png"], false],
    ["normal", "", [], true],
  ] as const)("in mode %s with text %j and images %j, disabled is %s", async (mode, text, images, disabled) => {
    const { send } = mount(mode);
    chat.draft.setDraftText(text);
    if (images) {
      chat.draft.addDraftImages(["/a.png"]);
      if (images.length === 0) chat.draft.removeDraftImage(0);
    }
    expect(send()!.disabled).toBe(disabled);
  });

  it("is disabled without a model whatever the draft holds", async () => {
    await useModels(bridge, []);
    const { send } = mount("h2h");
    chat.draft.setDraftText("hello");
    expect(send()!.disabled).toBe(true);
  });

  it.each([
    ["is out of reach", "down", "error"],
    ["has no model", "empty", "warning"],
    ["has come back", "back", undefined],
  ] as const)("reads the models again on Enter without a model: the server %s", async (_, server, notice) => {
    await useModels(bridge, []);
    const { field } = mount();
    typeText(field, "still here");
    if (server === "down") {
      bridge.on("list_local_models", () => {
        throw "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/tags. Is the Ollama server running?";
      });
    } else if (server === "back") {
      bridge.on("list_local_models", () => ({ models: [localModel("llama3:8b")] }));
    }
    const before = bridge.callsOf("list_local_models").length;
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("list_local_models")).toHaveLength(before + 1));
    if (notice === "error") {
      await waitFor(() => expect(texts("error").join(" ")).toContain("Is the Ollama server running?"));
    } else if (notice === "warning") {
      await waitFor(() => expect(showWarning).toHaveBeenCalledWith("No model selected."));
    } else {
      await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
      expect(bridge.callsOf("submit_user_prompt")[0].args.prompt).toMatchObject({ text: "still here" });
      return;
    }
    await flush();
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
    expect(chat.draft.state.text).toBe("still here");
  });

  it("sends on Enter, never on Shift+Enter, and takes the images at once and the text when the answer exists", async () => {
    const { field, send } = mount();
    chat.draft.addDraftImages(["/a.png"]);
    typeText(field, "hello");
    expect(fireEvent.keyDown(field, { key: "Enter", shiftKey: true })).toBe(true);
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);

    const result = bridge.hold("submit_user_prompt");
    expect(fireEvent.keyDown(field, { key: "Enter" })).toBe(false);
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const call = bridge.callsOf("submit_user_prompt")[0];
    expect(call.args.prompt).toEqual({ text: "hello", useSystemPrompt: false, imagePaths: ["/a.png"] });
    expect(chat.draft.state.imagePaths).toBeUndefined();
    expect(chat.draft.state.text).toBe("hello");
    expect(send()!.disabled).toBe(true);
    expect(send()!.querySelector(".animate-spin")).toBeTruthy();

    // Typing while submitting is cleared when the answer is created.
    typeText(field, "hello more");
    bridge.send(call.args.onStream as string, { type: "userPrompt", id: 2, images: ["/a.png"], timestamp: 1 });
    bridge.send(call.args.onStream as string, { type: "responseInfo", id: 3 });
    expect(chat.draft.state.text).toBe("");
    expect(field.value).toBe("");
    const stop = await screen.findByLabelText("Stop generation");
    fireEvent.click(stop);
    expect(bridge.emitted).toEqual([{ event: "cancel-gen/3", payload: undefined }]);

    result.resolve({ id: 3, dateCreated: "2025-06-01T12:00:00Z" });
    await waitFor(() => expect(send()).toBeTruthy());
  });

  it("belongs to the session shown: another session sends while one streams, and each Stop is its own", async () => {
    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    const { field, send } = mount();
    typeText(field, "slow one");
    const first = bridge.hold("submit_user_prompt");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const a = bridge.callsOf("submit_user_prompt")[0].args.onStream as string;

    // Session 2 while session 1's answer is still to come: Send, and what is typed there stays.
    await chat.sessions.selectSession(2, "normal");
    await waitFor(() => expect(send()!.querySelector(".animate-spin")).toBeNull());
    typeText(field, "quick one");
    bridge.send(a, { type: "responseInfo", id: 3 });
    expect(chat.draft.state.text).toBe("quick one");
    expect(screen.queryByLabelText("Stop generation")).toBeNull();
    expect(send()!.disabled).toBe(false);
    const second = bridge.hold("submit_user_prompt");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(2));
    expect(bridge.callsOf("submit_user_prompt")[1].args).toMatchObject({
      sessionId: 2,
      prompt: { text: "quick one" },
    });
    const b = bridge.callsOf("submit_user_prompt")[1].args.onStream as string;
    bridge.send(b, { type: "responseInfo", id: 13 });
    expect(chat.draft.state.text).toBe("");
    bridge.send(b, { type: "done" });
    second.resolve({ id: 13, dateCreated: "2025-06-01T12:00:00Z" });
    await waitFor(() => expect(send()).toBeTruthy());

    // Back in session 1, its Stop ends its own answer only.
    await chat.sessions.selectSession(1, "normal");
    fireEvent.click(await screen.findByLabelText("Stop generation"));
    expect(bridge.emitted).toEqual([{ event: "cancel-gen/3", payload: undefined }]);
    bridge.send(a, { type: "canceled", message: "Canceled by user." });
    first.resolve({ id: 3, dateCreated: "2025-06-01T12:00:00Z" });
    await waitFor(() => expect(send()).toBeTruthy());
  });

  it("keeps the text and gives the images back when the submission fails, saying why", async () => {
    const { field, send } = mount();
    chat.draft.addDraftImages(["/a.png"]);
    typeText(field, "keep me");
    const refused = deferred();
    bridge.once("submit_user_prompt", () => refused.promise);
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    expect(chat.draft.state.imagePaths).toBeUndefined();
    // An image added meanwhile stays, behind the ones that come back.
    chat.draft.addDraftImages(["/b.png"]);
    refused.reject("Not exists");
    await waitFor(() => expect(send()!.disabled).toBe(false));
    expect(chat.draft.state.text).toBe("keep me");
    expect(chat.draft.state.imagePaths).toEqual(["/a.png", "/b.png"]);
    expect(texts("error")).toEqual([
      "The prompt could not be sent. This item no longer exists; it may have been deleted.",
    ]);
  });

  it("never sends while an input method composes: its Enter commits the text", async () => {
    const { field } = mount();
    typeText(field, "日本");
    for (const composing of [{ isComposing: true }, { keyCode: 229 }]) {
      expect(fireEvent.keyDown(field, { key: "Enter", ...composing })).toBe(true);
    }
    await flush();
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
    expect(chat.draft.state.text).toBe("日本");
  });

  it("shows the Stop button's icon inline, in the text colour", async () => {
    bridge.hold("submit_user_prompt");
    const { field } = mount();
    typeText(field, "hello");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const onStream = bridge.callsOf("submit_user_prompt")[0].args.onStream as string;
    bridge.send(onStream, { type: "userPrompt", id: 2, images: null, timestamp: 1 });
    bridge.send(onStream, { type: "responseInfo", id: 3 });
    const stop = await screen.findByLabelText("Stop generation");
    expect(stop.querySelector("img")).toBeNull();
    const icon = stop.querySelector("svg")!;
    expect(icon.getAttribute("fill")).toBe("currentColor");
    expect(icon.getAttribute("class")).not.toMatch(/invert/);
  });

  it("undoes a word with Ctrl+Z and leaves Ctrl+Shift+Z to the field when nothing can be redone", () => {
    const { field } = mount();
    fireEvent.focus(field);
    let text = "";
    for (const ch of "ab cd") {
      text += ch;
      typeText(field, text);
    }
    expect(fireEvent.keyDown(field, { key: "z", ctrlKey: true })).toBe(false);
    expect(chat.draft.state.text).toBe("ab ");
    expect(field.value).toBe("ab ");
    expect(fireEvent.keyDown(field, { key: "Z", ctrlKey: true, shiftKey: true })).toBe(false);
    expect(chat.draft.state.text).toBe("ab cd");
    expect(fireEvent.keyDown(field, { key: "Z", ctrlKey: true, shiftKey: true })).toBe(true);
  });
});

describe("images", () => {
  function pasteItem(item: Partial<DataTransferItem>) {
    return { kind: "file", type: "image/png", getAsFile: () => null, ...item } as DataTransferItem;
  }

  it("pastes a clipboard image through the clipboard plug-in and shows its thumbnail", async () => {
    bridge.on("plugin:clipboard-manager|paste_image", () => "clipboard:abc");
    const { field } = mount();
    const text = { kind: "string", type: "text/plain", getAsFile: () => null } as unknown as DataTransferItem;
    const notPrevented = fireEvent.paste(field, { clipboardData: { items: [text, pasteItem({})] } });
    expect(notPrevented).toBe(false);
    await waitFor(() => expect(chat.draft.state.imagePaths).toEqual(["clipboard:abc"]));
    // The pixels stay on the back end's side.
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("plugin:image|rgba");
    expect(bridge.callsOf("save_clipboard_image")).toHaveLength(0);
    const thumb = (await screen.findByAltText("N/A")) as HTMLImageElement;
    expect(thumb.getAttribute("src")).toBe("data:image/png;base64,QQ==");
    expect(thumb.title).toBe("clipboard:abc");
    fireEvent.click(screen.getByLabelText("Remove image"));
    expect(chat.draft.state.imagePaths).toEqual([]);
  });

  it("asks the clipboard plug-in when a paste carries neither a file nor text, as WebKitGTK's do", async () => {
    bridge.on("plugin:clipboard-manager|paste_image", () => "clipboard:shot");
    const { field } = mount();
    // WebKitGTK lists no items and no types, for an image as for text; only getData tells text.
    const empty = (text: string) => ({ items: [], types: [], files: [], getData: () => text });
    expect(fireEvent.paste(field, { clipboardData: empty("") })).toBe(false);
    await waitFor(() => expect(chat.draft.state.imagePaths).toEqual(["clipboard:shot"]));
    expect(fireEvent.paste(field, { clipboardData: empty("hello") })).toBe(true);
    await flush();
    expect(bridge.callsOf("plugin:clipboard-manager|paste_image")).toHaveLength(1);

    // A clipboard without an image: nothing to paste, nothing to say.
    bridge.on("plugin:clipboard-manager|paste_image", () => null);
    fireEvent.paste(field, { clipboardData: empty("") });
    await waitFor(() => expect(bridge.callsOf("plugin:clipboard-manager|paste_image")).toHaveLength(2));
    await flush();
    expect(chat.draft.state.imagePaths).toEqual(["clipboard:shot"]);
    expect(texts("error")).toEqual([]);
  });

  it("leaves a text paste to the field", () => {
    const { field } = mount();
    const text = { kind: "string", type: "text/plain", getAsFile: () => null } as unknown as DataTransferItem;
    expect(fireEvent.paste(field, { clipboardData: { items: [text] } })).toBe(true);
  });

  it("reports paste failures behind their prefix, leaving the draft unchanged", async () => {
    bridge.on("plugin:clipboard-manager|paste_image", () => {
      throw "Clipboard image is too large";
    });
    const { field } = mount();
    fireEvent.paste(field, { clipboardData: { items: [pasteItem({})] } });
    await waitFor(() => expect(texts("error")).toContain("Failed to paste image: Clipboard image is too large"));

    // A pasted file is decoded in the page; without a 2-D canvas it cannot be read.
    const close = vi.fn();
    vi.stubGlobal("createImageBitmap", () => Promise.resolve({ width: 2, height: 2, close }));
    const file = new File(["x"], "a.png", { type: "image/png" });
    fireEvent.paste(field, { clipboardData: { items: [pasteItem({ getAsFile: () => file })] } });
    await waitFor(() =>
      expect(texts("error")).toContain("Failed to paste image: Error: Failed to read clipboard image"),
    );
    expect(close).toHaveBeenCalled();
    expect(chat.draft.state.imagePaths).toBeUndefined();
    vi.unstubAllGlobals();
  });

  it("loads each thumbnail in its own box: a placeholder, then the image or a broken one, never the page's fallback", async () => {
    // Scripted answers stack up: the last one given answers the first call.
    const failing = bridge.hold<unknown>("get_thumbnail_base64");
    bridge.once("get_thumbnail_base64", (args) => ({ path: args.path, mime: "image/png", base64: "QQ==" }));
    const slow = bridge.hold<unknown>("get_thumbnail_base64");
    chat.renderIn(() => (
      <Suspense fallback={<p>Loading page...</p>}>
        <PromptInput />
      </Suspense>
    ));
    chat.draft.addDraftImages(["/big/photo.jpg", "/ok.png", "/bad/shot.heif"]);
    const boxes = () => [...document.querySelectorAll<HTMLElement>('[data-part="image-box"]')];
    await waitFor(() => expect(boxes()).toHaveLength(3));
    expect(screen.queryByText("Loading page...")).toBeNull();
    await waitFor(() =>
      expect(boxes().map((b) => !!b.querySelector('[data-part="thumb-placeholder"]'))).toEqual([true, false, true]),
    );

    failing.reject('Image(Unsupported("heif"))');
    const broken = await within(boxes()[2]).findByRole("img", { name: "Image not available" });
    expect(broken.title).toBe('Image(Unsupported("heif"))');
    expect(broken.textContent).toContain("shot.heif");
    slow.resolve({ path: "/big/photo.jpg", mime: "image/jpeg", base64: "Qg==" });
    await waitFor(() =>
      expect(boxes()[0].querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,Qg=="),
    );
    expect(screen.queryByText("Loading page...")).toBeNull();
    expect(document.querySelector('textarea[name="prompt"]')).toBeTruthy();
    // The failing reference can still be removed.
    fireEvent.click(within(boxes()[2]).getByLabelText("Remove image"));
    expect(chat.draft.state.imagePaths).toEqual(["/big/photo.jpg", "/ok.png"]);
  });

  it("picks files through the dialog, listing a file chosen twice once", async () => {
    bridge.on("plugin:dialog|open", () => ["/p/a.png", "/p/b.jpg"]);
    mount();
    fireEvent.click(screen.getByLabelText("Attach images"));
    expect(await screen.findByText("Select image source")).toBeTruthy();
    expect(screen.getByText("multimodal models")).toBeTruthy();
    fireEvent.click(screen.getByText("From this device"));
    await waitFor(() => expect(chat.draft.state.imagePaths).toEqual(["/p/a.png", "/p/b.jpg"]));
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: {
        multiple: true,
        directory: false,
        canCreateDirectories: true,
        title: "Select images",
        filters: [
          {
            name: "Supported image format",
            extensions: ["jpg", "jpeg", "png", "gif", "bmp", "tiff", "webp", "heif", "ico"],
          },
        ],
      },
    });
    await waitFor(() => expect(screen.queryByText("Select image source")).toBeNull());

    bridge.on("plugin:dialog|open", () => ["/p/a.png"]);
    fireEvent.click(screen.getByLabelText("Attach images"));
    fireEvent.click(await screen.findByText("From this device"));
    await flush();
    await waitFor(() => expect(screen.queryByText("Select image source")).toBeNull());
    bridge.on("plugin:dialog|open", () => null);
    fireEvent.click(screen.getByLabelText("Attach images"));
    fireEvent.click(await screen.findByText("From this device"));
    await flush();
    expect(chat.draft.state.imagePaths).toEqual(["/p/a.png", "/p/b.jpg"]);

    // A failing dialog keeps the source dialog open.
    bridge.on("plugin:dialog|open", () => {
      throw "dialog failed";
    });
    await waitFor(() => expect(screen.queryByText("Select image source")).toBeNull());
    fireEvent.click(screen.getByLabelText("Attach images"));
    fireEvent.click(await screen.findByText("From this device"));
    await flush();
    expect(screen.getByText("Select image source")).toBeTruthy();
  });

  it("takes dropped images, warns about drops without any, and stops listening when unmounted", async () => {
    const { unmount } = mount();
    await flush();
    bridge.fire(DROP_EVENT, { paths: ["/d/a.webp", "/d/notes.txt"], position: { x: 1, y: 1 } });
    expect(chat.draft.state.imagePaths).toEqual(["/d/a.webp"]);
    bridge.fire(DROP_EVENT, { paths: ["/d/notes.txt"], position: { x: 1, y: 1 } });
    expect(texts("warning")).toEqual(["No supported image files found in drop."]);
    bridge.fire(DROP_EVENT, { paths: [], position: { x: 1, y: 1 } });
    expect(texts("warning")).toEqual(["No supported image files found in drop."]);
    unmount();
    expect(bridge.unlistened.map((u) => u.event)).toEqual([DROP_EVENT]);
    bridge.fire(DROP_EVENT, { paths: ["/d/b.png"] });
    expect(chat.draft.state.imagePaths).toEqual(["/d/a.webp"]);
  });

  it("reports a drop listener that cannot be installed", async () => {
    bridge.listen = () => Promise.reject("Command plugin:event|listen not allowed by ACL");
    mount();
    await waitFor(() =>
      expect(texts("error")).toEqual([
        "Failed to enable drag-and-drop: Command plugin:event|listen not allowed by ACL",
      ]),
    );
  });
});
