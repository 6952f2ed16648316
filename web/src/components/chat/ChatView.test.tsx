import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { showError, showSuccess } from "~/components/ui/toast";
import { chatRecord, freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { flush, type FakeBridge } from "~/test/fakeBridge";
import { formatInPage, formatLater } from "~/test/formatter";
import { ChatView } from "./ChatView";
import { formatThinkingTime, statsLine } from "./format";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;
const roots: (() => void)[] = [];

// The parts made when first asked for load on demand; loaded ahead here, their first use in a test
// does not wait for the test runner to transform them.
beforeAll(() => Promise.all([import("./bubble/RegenerateMenu")]));

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  await useModels(bridge, ["llama3:8b"]);
});

afterEach(() => {
  while (roots.length) roots.pop()!();
});

async function showBranch(chats: unknown[]) {
  bridge.on("get_session", () => sessionRecord(1));
  bridge.on("get_current_branch", () => chats);
  createRoot((dispose) => {
    roots.push(dispose);
    chat.chats.loadBranch("normal");
  });
  await chat.sessions.selectSession(1, "normal");
  await flush();
}

function mount() {
  return chat.renderIn(() => (
    <>
      <div data-chat-shortcut-scope="true">
        <div data-testid="scroller" style={{ overflow: "auto" }}>
          <ChatView />
        </div>
        <textarea name="prompt" />
      </div>
      <input data-testid="outside" />
    </>
  ));
}

const bubble = (id: number) => document.querySelector(`[data-chat-id="${id}"]`) as HTMLElement;

describe("texts of the chat view", () => {
  it.each([
    [850, "850 ms"],
    [1_000, "1 s"],
    [1_500, "1.500 s"],
    [59_999, "59.999 s"],
    [60_000, "1.00 min"],
    [90_000, "1.50 min"],
    [7_200_000, "2.00 h"],
  ])("writes a thinking time of %i ms as %s", (ms, text) => {
    expect(formatThinkingTime(ms)).toBe(text);
  });

  it.each([
    [{ evalCount: 85, evalDuration: 2e9, totalDuration: 3.2e9 }, "42.5 tok/s · 3.2s"],
    [{ evalCount: 0, evalDuration: 2e9, totalDuration: 850e6 }, "850ms"],
    [{ totalDuration: 999_600_000 }, "1000ms"],
    [{ totalDuration: 59_960_000_000 }, "60.0s"],
    [{ totalDuration: 90e9 }, "1.5m"],
    [{ evalCount: 10, evalDuration: 0 }, ""],
  ])("writes the stats of %j as %j", (metrics, text) => {
    expect(statsLine(metrics)).toBe(text);
  });
});

describe("ChatView", () => {
  it("greets when there is no session or no chat", async () => {
    mount();
    expect(screen.getByText("Hello there! 👋")).toBeTruthy();
    await showBranch([]);
    expect(screen.getByText("Send prompt")).toBeTruthy();
    expect(screen.getByText("New line")).toBeTruthy();
  });

  it("lays out each role: the user's prompt, the answer with its model, a closed system box, an empty tool row", async () => {
    await showBranch([
      chatRecord(1, { role: "system", content: "Be terse" }),
      chatRecord(2, { content: "Hi" }),
      chatRecord(3, { role: "assistant", content: "Hello", model: "llama3:8b" }),
      chatRecord(4, { role: "tool", content: "tool output" }),
    ]);
    mount();
    expect(within(bubble(2)).getByText("You")).toBeTruthy();
    expect(within(bubble(3)).getByAltText("Ollama")).toBeTruthy();
    expect(within(bubble(3)).getByText("llama3:8b")).toBeTruthy();
    expect(within(bubble(1)).queryByText("Be terse")).toBeNull();
    fireEvent.click(within(bubble(1)).getByText("System prompt"));
    expect(await within(bubble(1)).findByText("Be terse")).toBeTruthy();
    expect(bubble(4).textContent).toBe("");
  });

  it("never renders model, server or user text as HTML", async () => {
    const evil =
      'Hello <b>bold</b><img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> world\n\n`<b>code</b>`';
    await showBranch([
      chatRecord(1, { role: "system", content: evil }),
      chatRecord(2, { content: evil }),
      chatRecord(3, { role: "assistant", content: evil, thoughts: evil, model: "<i>m</i>" }),
    ]);
    mount();
    fireEvent.click(within(bubble(1)).getByText("System prompt"));
    fireEvent.click(within(bubble(3)).getByText("Expand"));
    await waitFor(() => expect(bubble(1).textContent).toContain("<b>code</b>"));
    for (const id of [1, 2, 3]) {
      expect(bubble(id).querySelector("b, script, i, img:not([alt='Ollama'])")).toBeNull();
      expect(bubble(id).textContent).toContain("Hello");
      expect(bubble(id).textContent).toContain("<b>code</b>");
    }
    expect(bubble(3).querySelectorAll(".markdown-block")).toHaveLength(2);
    expect(within(bubble(3)).getByText("<i>m</i>")).toBeTruthy();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("shows thinking while it streams, then how long it took, and the thoughts when expanded", async () => {
    await showBranch([
      chatRecord(1, { content: "q" }),
      chatRecord(2, { role: "assistant", thoughts: "pondering", thoughtFor: 1000 }),
      chatRecord(3, { content: "q2" }),
      chatRecord(4, { role: "assistant", thoughts: "more", thoughtFor: null }),
    ]);
    mount();
    expect(within(bubble(2)).getByText("Thought for 1 s")).toBeTruthy();
    expect(within(bubble(4)).getByText("Thought for some time")).toBeTruthy();
    expect(within(bubble(2)).queryByText("pondering")).toBeNull();
    fireEvent.click(within(bubble(2)).getByText("Expand"));
    expect(within(bubble(2)).getByText("pondering")).toBeTruthy();
    expect(within(bubble(2)).getByText("Collapse")).toBeTruthy();

    const handler = chat.chats.streamHandler("normal", "llama3:8b", { text: "x", useSystemPrompt: false });
    handler.handle({ type: "responseInfo", id: 9 });
    expect(within(bubble(9)).getByText("initializing")).toBeTruthy();
    expect(bubble(9).querySelector('[role="progressbar"]')).toBeTruthy();
    handler.handle({ type: "thoughtBegin" });
    handler.handle({ type: "text", chunk: "hmm" });
    handler.handle({ type: "thoughtEnd", thoughtFor: null });
    handler.handle({ type: "thoughtBegin" });
    await waitFor(() => expect(within(bubble(9)).getByText("Thinking...")).toBeTruthy());
    expect(within(bubble(9)).getByText("generating")).toBeTruthy();
    handler.handle({ type: "thoughtEnd", thoughtFor: 59_999 });
    handler.handle({ type: "text", chunk: "Answer" });
    await waitFor(() => expect(within(bubble(9)).getByText("Answer")).toBeTruthy());
    expect(bubble(9).querySelector(".streaming-caret")).toBeTruthy();
    expect(within(bubble(9)).getByText("Thought for 59.999 s")).toBeTruthy();
    handler.handle({ type: "canceled", message: "Canceled by user." });
    expect(within(bubble(9)).getByText("not completed")).toBeTruthy();
    expect(bubble(9).querySelector(".streaming-caret")).toBeNull();
  });

  it("shows the metrics and date of a sent answer, and only the footer for an empty sent chat", async () => {
    await showBranch([
      chatRecord(1, { content: "" }),
      chatRecord(2, { role: "assistant", content: "4", evalCount: 85, evalDuration: 2e9, totalDuration: 3.2e9 }),
    ]);
    mount();
    expect(within(bubble(2)).getByText("4")).toBeTruthy();
    expect(within(bubble(2)).getByText("42.5 tok/s · 3.2s")).toBeTruthy();
    expect(within(bubble(2)).getByText(new Date("2025-05-01T10:00:00Z").toLocaleString())).toBeTruthy();
    expect(bubble(1).querySelector('[data-part="content"]')).toBeNull();
    expect(within(bubble(1)).getByLabelText("Edit")).toBeTruthy();
    expect(within(bubble(1)).queryByLabelText("Copy Markdown")).toBeNull();
  });

  it("copies the raw Markdown of a chat", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await showBranch([chatRecord(1, { role: "assistant", content: "**raw**" })]);
    mount();
    fireEvent.click(within(bubble(1)).getByLabelText("Copy Markdown"));
    expect(writeText).toHaveBeenCalledWith("**raw**");
    await waitFor(() => expect(showSuccess).toHaveBeenCalledWith("Successfully copied."));
  });

  it("says so when the clipboard refuses a copy, and never claims it was copied", async () => {
    vi.mocked(showSuccess).mockClear();
    await showBranch([chatRecord(1, { role: "assistant", content: "**raw**" }), chatRecord(2, { content: "hi" })]);
    mount();
    const writeText = vi.fn(() => Promise.reject("denied"));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    fireEvent.click(within(bubble(1)).getByLabelText("Copy Markdown"));
    await waitFor(() => expect(showError).toHaveBeenCalledWith("Failed to copy: denied"));
    // No clipboard at all.
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    fireEvent.click(within(bubble(2)).getByLabelText("Copy Markdown"));
    await waitFor(() =>
      expect(showError).toHaveBeenCalledWith("Failed to copy: Error: The clipboard is not available"),
    );
    expect(showSuccess).not.toHaveBeenCalled();
  });

  it("switches versions, ignoring clicks while a switch runs", async () => {
    await showBranch([chatRecord(1), chatRecord(5, { role: "assistant", versions: [2, 5, 7] })]);
    mount();
    const versions = () => bubble(5).querySelector('[data-part="versions"]') as HTMLElement;
    expect(versions().textContent).toContain("2 / 3");
    const pending = bridge.hold<unknown>("switch_branch");
    fireEvent.click(within(versions()).getByLabelText("Next version"));
    fireEvent.click(within(versions()).getByLabelText("Next version"));
    await flush();
    expect(bridge.callsOf("switch_branch").map((c) => c.args)).toEqual([{ targetChatId: 7 }]);
    expect(within(versions()).getByLabelText("Switching")).toBeTruthy();
    pending.resolve([1, [chatRecord(7, { role: "assistant", versions: [2, 5, 7] })]]);
    await waitFor(() => expect(bubble(7)).toBeTruthy());
    const next = within(bubble(7)).getByLabelText("Next version") as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    expect(next.className).toContain("invisible");
    expect(bubble(7).textContent).toContain("3 / 3");
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 7]);
  });

  it("offers a plain regenerate button for the resolved model, a model menu otherwise", async () => {
    await showBranch([
      chatRecord(1),
      chatRecord(2, { role: "assistant", model: "llama3:8b" }),
      chatRecord(3),
      chatRecord(4, { role: "assistant", model: "old:1b" }),
    ]);
    mount();
    const first = bridge.hold("regenerate_response");
    fireEvent.click(within(bubble(2)).getByLabelText("Regenerate"));
    await flush();
    expect(bridge.callsOf("regenerate_response")[0].args).not.toHaveProperty("model");
    // The next regeneration is offered once this one has ended.
    first.resolve({ id: 2, dateCreated: "2025-06-01T12:00:00Z" });
    await flush();

    const trigger = within(bubble(4)).getByLabelText("Regenerate");
    fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0 });
    fireEvent.click(trigger);
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Use old:1b", "Use llama3:8b"]);
    fireEvent.pointerDown(items[1], { pointerType: "mouse", button: 0 });
    fireEvent.pointerUp(items[1], { pointerType: "mouse", button: 0 });
    fireEvent.click(items[1]);
    await waitFor(() => expect(bridge.callsOf("regenerate_response")).toHaveLength(2));
    expect(bridge.callsOf("regenerate_response")[1].args).toMatchObject({ chatId: 4, model: "llama3:8b" });
  });

  it("edits a prompt and resubmits it, closing the form when the answer exists", async () => {
    await showBranch([chatRecord(1, { content: "old" }), chatRecord(2, { role: "assistant" })]);
    mount();
    fireEvent.click(within(bubble(1)).getByLabelText("Edit"));
    const area = bubble(1).querySelector("textarea") as HTMLTextAreaElement;
    const submit = within(bubble(1)).getByLabelText("Submit") as HTMLButtonElement;
    expect(area.value).toBe("old");
    expect(submit.disabled).toBe(true);
    fireEvent.input(area, { target: { value: "new" } });
    expect(submit.disabled).toBe(false);
    bridge.hold("submit_user_prompt");
    fireEvent.click(submit);
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const call = bridge.callsOf("submit_user_prompt")[0];
    expect(call.args).toMatchObject({ parentId: null, prompt: { text: "new" } });
    expect(bubble(1).querySelector("textarea")).toBeTruthy();
    bridge.send(call.args.onStream as string, { type: "userPrompt", id: 3, images: null, timestamp: 1 });
    bridge.send(call.args.onStream as string, { type: "responseInfo", id: 4 });
    expect(bubble(3).querySelector("textarea")).toBeNull();
    expect(bubble(3).textContent).toContain("2 / 2");
  });

  it("shows the prompt images with their origin as tooltip", async () => {
    await showBranch([chatRecord(1, { imageCount: 1 })]);
    const images = bridge.hold<unknown>("get_images_by_chat_id");
    mount();
    expect(bubble(1).querySelector('[data-part="images-placeholder"]')).toBeTruthy();
    images.resolve([{ id: 1, origin: "/tmp/cat.png", base64: "AAAA", mime: "image/png" }]);
    const img = (await within(bubble(1)).findByAltText("N/A")) as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(img.title).toBe("/tmp/cat.png");
    expect(bridge.callsOf("get_images_by_chat_id")[0].args).toEqual({ chatId: 1 });
  });

  it("shows images that cannot be read as broken, with the reason as tooltip, the rest of the bubble intact", async () => {
    await showBranch([chatRecord(1, { imageCount: 1, content: "look at this" })]);
    bridge.on("get_images_by_chat_id", () => {
      throw "Io(NotFound)";
    });
    mount();
    const broken = await within(bubble(1)).findByRole("img", { name: "Image not available" });
    expect(broken.title).toBe("Io(NotFound)");
    expect(bubble(1).textContent).toContain("look at this");
  });

  it("finds text in content and thoughts, with a counter that wraps around", async () => {
    await showBranch([
      chatRecord(1, { content: "foo here" }),
      chatRecord(2, { role: "assistant", content: "nothing", thoughts: "FOO inside" }),
      chatRecord(3, { content: "bar" }),
      chatRecord(4, { role: "assistant", content: "Foo again" }),
    ]);
    mount();
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    const field = (await screen.findByPlaceholderText("Find in conversation")) as HTMLInputElement;
    const counter = () => document.querySelector('[data-part="find-counter"]')!.textContent;
    expect(counter()).toBe("0/0");
    fireEvent.input(field, { target: { value: "  Foo " } });
    expect(counter()).toBe("1/3");
    expect(bubble(2).className).toContain("bg-yellow");
    expect(bubble(3).className).not.toContain("bg-yellow");
    fireEvent.click(screen.getByLabelText("Next match"));
    fireEvent.click(screen.getByLabelText("Next match"));
    expect(counter()).toBe("3/3");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(counter()).toBe("1/3");
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(counter()).toBe("3/3");
    fireEvent.input(field, { target: { value: "foo h" } });
    expect(counter()).toBe("1/1");
    fireEvent.input(field, { target: { value: "zzz" } });
    expect(counter()).toBe("0/0");
    fireEvent.click(screen.getByLabelText("Close find"));
    expect(screen.queryByPlaceholderText("Find in conversation")).toBeNull();
  });

  it("takes the focus on a press in the conversation, from where find opens too", async () => {
    await showBranch([chatRecord(1)]);
    mount();
    // A press focuses the nearest focusable element: the scrolling keys then scroll the view from
    // it, also once the row pressed has been windowed away.
    const scroller = screen.getByTestId("scroller");
    expect(scroller.tabIndex).toBe(-1);
    scroller.focus();
    expect(document.activeElement).toBe(scroller);
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(screen.getByPlaceholderText("Find in conversation")).toBeTruthy();
  });

  it("opens find from the prompt field in the chat column, not from outside it", async () => {
    await showBranch([chatRecord(1)]);
    mount();
    (screen.getByTestId("outside") as HTMLInputElement).focus();
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(screen.queryByPlaceholderText("Find in conversation")).toBeNull();
    (document.querySelector('textarea[name="prompt"]') as HTMLTextAreaElement).focus();
    fireEvent.keyDown(window, { key: "f", metaKey: true });
    expect(screen.getByPlaceholderText("Find in conversation")).toBeTruthy();
    (document.querySelector('textarea[name="prompt"]') as HTMLTextAreaElement).focus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Find in conversation")).toBeNull();
  });

  it("offers Jump to latest while an answer streams out of view, until it is finished", async () => {
    await showBranch([chatRecord(1)]);
    mount();
    const scroller = screen.getByTestId("scroller");
    const metrics = { scrollHeight: 2000, clientHeight: 500, scrollTop: 1500 };
    for (const key of Object.keys(metrics) as (keyof typeof metrics)[]) {
      Object.defineProperty(scroller, key, {
        configurable: true,
        get: () => metrics[key],
        set: (v) => (metrics[key] = v),
      });
    }
    const handler = chat.chats.streamHandler("normal", "llama3:8b", undefined);
    handler.handle({ type: "responseInfo", id: 2 });
    // The user turns the wheel.
    fireEvent.wheel(scroller);
    metrics.scrollTop = 1000;
    fireEvent.scroll(scroller);
    expect(await screen.findByText("Jump to latest")).toBeTruthy();
    handler.handle({ type: "done" });
    await waitFor(() => expect(screen.queryByText("Jump to latest")).toBeNull());
  });

  it("quotes a selection in an answer into the prompt draft with Add follow-up", async () => {
    await showBranch([chatRecord(1, { role: "assistant", content: "line one\nline two" })]);
    mount();
    chat.draft.setDraftText("abc");
    const content = bubble(1).querySelector('[data-part="content"]') as HTMLElement;
    const range = document.createRange();
    range.selectNodeContents(content.querySelector(".markdown-block")!);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    fireEvent.mouseUp(content);
    fireEvent.contextMenu(content, { clientX: 5, clientY: 5 });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Add follow-up" }));
    expect(chat.draft.state.text).toBe("abc\n\n> line one\n> line two\n\n");
    expect(showSuccess).toHaveBeenCalledWith("Quoted text added to prompt.");
    expect(screen.queryByRole("menuitem")).toBeNull();

    // A selection that starts outside the answer gives the usual menu.
    const outside = document.createRange();
    outside.setStart(document.body, 0);
    outside.setEnd(content.querySelector(".markdown-block p")!.firstChild!, 3);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(outside);
    fireEvent.mouseUp(content);
    fireEvent.contextMenu(content);
    expect(screen.queryByRole("menuitem")).toBeNull();
  });

  it("quotes each formula of a selection as its TeX source", async () => {
    const text = "Grows as $O(n \\log n)$ at most.\n\n$$\nx^2\n$$\n\nAfter $y$ the end.";
    await showBranch([chatRecord(1, { role: "assistant", content: text })]);
    mount();
    const content = bubble(1).querySelector('[data-part="content"]') as HTMLElement;
    await waitFor(() => expect(content.querySelectorAll("math")).toHaveLength(3));
    const quoteOf = (range: Range) => {
      chat.draft.setDraftText("");
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
      fireEvent.mouseUp(content);
      // Reading the text leaves the user's selection as it was.
      const kept = document.getSelection()!.getRangeAt(0);
      expect([kept.startContainer, kept.startOffset, kept.endContainer, kept.endOffset]).toEqual([
        range.startContainer,
        range.startOffset,
        range.endContainer,
        range.endOffset,
      ]);
      fireEvent.contextMenu(content, { clientX: 5, clientY: 5 });
      fireEvent.click(screen.getByRole("menuitem", { name: "Add follow-up" }));
      return chat.draft.state.text;
    };
    const whole = document.createRange();
    whole.selectNodeContents(content.querySelector(".markdown-block")!);
    const quoted = quoteOf(whole);
    expect(quoted).toContain("> Grows as $O(n \\log n)$ at most.");
    expect(quoted).toContain(" at most.\n> \n> $$x^2$$\n> \n> After $y$ the end.");
    // From inside the first formula to the middle of the last line: the formula whole, the line cut.
    const partial = document.createRange();
    partial.setStart(content.querySelector("math mi")!.firstChild!, 0);
    const last = [...content.querySelectorAll("p")].at(-1)!;
    partial.setEnd(last.lastChild!, 4);
    expect(quoteOf(partial)).toMatch(/^> \$O\(n \\log n\)\$ at most\.\n> \n> \$\$x\^2\$\$\n> \n> After \$y\$ the\n\n$/);
  });
});

describe("ChatView while answers stream", () => {
  /** A scroller of settable size: `grow` adds content below, as a streaming answer does. */
  function scrollerMetrics() {
    const scroller = screen.getByTestId("scroller");
    const metrics = { scrollHeight: 2000, clientHeight: 500, scrollTop: 1500 };
    for (const key of Object.keys(metrics) as (keyof typeof metrics)[]) {
      Object.defineProperty(scroller, key, {
        configurable: true,
        get: () => metrics[key],
        set: (v: number) => (metrics[key] = Math.min(v, metrics.scrollHeight - metrics.clientHeight)),
      });
    }
    const atBottom = () => metrics.scrollTop === metrics.scrollHeight - metrics.clientHeight;
    return { scroller, metrics, atBottom };
  }

  it("follows an answer that grows fast until the user scrolls away, and comes down again at a send", async () => {
    await showBranch([chatRecord(1)]);
    mount();
    const { scroller, metrics, atBottom } = scrollerMetrics();
    const handler = chat.chats.streamHandler("normal", "llama3:8b", undefined);
    handler.handle({ type: "responseInfo", id: 2 });
    for (const chunk of ["a long paragraph ", "and another one"]) {
      // Far more than 96 px arrives between two updates.
      metrics.scrollHeight += 800;
      handler.handle({ type: "text", chunk });
      await waitFor(() => expect(atBottom()).toBe(true));
    }
    expect(screen.queryByText("Jump to latest")).toBeNull();

    fireEvent.wheel(scroller);
    metrics.scrollTop = 200;
    fireEvent.scroll(scroller);
    expect(await screen.findByText("Jump to latest")).toBeTruthy();
    metrics.scrollHeight += 800;
    handler.handle({ type: "text", chunk: "more" });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(metrics.scrollTop).toBe(200);
    handler.handle({ type: "done" });

    // A new prompt brings the view down, however far up it was.
    bridge.hold("submit_user_prompt");
    const { submitPrompt } = chat.chats;
    void submitPrompt({ text: "next", useSystemPrompt: false }, "llama3:8b", "normal").catch(() => {});
    await waitFor(() => expect(atBottom()).toBe(true));
  });

  it("keeps what the user clicks, types and selects while an answer streams and its formatting lags", async () => {
    const held = formatLater();
    try {
      await showBranch([chatRecord(1)]);
      mount();
      const handler = chat.chats.streamHandler("normal", "llama3:8b", undefined);
      handler.handle({ type: "responseInfo", id: 2 });
      handler.handle({ type: "text", chunk: "The first paragraph holds a needle.\n\n```js\nlet a = 1;\n```\n\nThen" });
      const wrap = await waitFor(() => {
        held.release();
        return within(bubble(2)).getByLabelText("Wrap text") as HTMLButtonElement;
      });
      fireEvent.click(wrap);
      const first = bubble(2).querySelector("p")!;
      const range = document.createRange();
      range.setStart(first.firstChild!, 4);
      range.setEnd(first.firstChild!, 9);
      document.getSelection()!.removeAllRanges();
      document.getSelection()!.addRange(range);
      const chunks = [" more words", " and more,\n\n- a list", "\n- that grows", "\n\n$$\nx^2\n$$\n\nEnd."];
      const stream = async (part: string[], typed?: (i: number) => void) => {
        for (const [i, chunk] of part.entries()) {
          handler.handle({ type: "text", chunk });
          typed?.(i);
          await new Promise((resolve) => setTimeout(resolve, 40));
          if (i % 2 === 0) held.release();
        }
      };
      await stream(chunks.slice(0, 2));
      await waitFor(() => {
        held.release();
        expect(bubble(2).querySelector("li")).not.toBeNull();
      });
      // The selection is in the same text node still.
      expect(document.getSelection()!.toString()).toBe("first");
      expect(bubble(2).querySelector("p")).toBe(first);
      fireEvent.keyDown(window, { key: "f", ctrlKey: true });
      const field = (await screen.findByPlaceholderText("Find in conversation")) as HTMLInputElement;
      await stream(chunks.slice(2), (i) => fireEvent.input(field, { target: { value: "needle".slice(0, i + 5) } }));
      handler.handle({ type: "done" });
      await waitFor(() => {
        held.release();
        expect(bubble(2).querySelector("math")).not.toBeNull();
        expect(bubble(2).querySelector(".markdown-pending")).toBeNull();
      });
      expect(within(bubble(2)).getByLabelText("Wrap text")).toBe(wrap);
      expect(wrap.getAttribute("aria-pressed")).toBe("true");
      expect(bubble(2).querySelector("p")).toBe(first);
      expect(field.value).toBe("needle");
      expect(document.querySelector('[data-part="find-counter"]')!.textContent).toBe("1/1");
      expect(chat.chats.chatsOf("normal")!.at(-1)!.content).toBe(
        "The first paragraph holds a needle.\n\n```js\nlet a = 1;\n```\n\nThen" + chunks.join(""),
      );
    } finally {
      formatInPage();
    }
  });

  it("keeps regenerate, edit and version switching off while another answer streams; Stop stays", async () => {
    await showBranch([
      chatRecord(1, { versions: [1, 9] }),
      chatRecord(2, { role: "assistant", model: "llama3:8b", versions: [2, 8] }),
    ]);
    mount();
    const controls = () =>
      [
        within(bubble(1)).getByLabelText("Edit"),
        within(bubble(1)).getByLabelText("Next version"),
        within(bubble(2)).getByLabelText("Regenerate"),
        within(bubble(2)).getByLabelText("Next version"),
      ] as HTMLButtonElement[];
    expect(controls().map((b) => b.disabled)).toEqual([false, false, false, false]);

    const result = bridge.hold("regenerate_response");
    fireEvent.click(within(bubble(2)).getByLabelText("Regenerate"));
    await waitFor(() => expect(bridge.callsOf("regenerate_response")).toHaveLength(1));
    const onStream = bridge.callsOf("regenerate_response")[0].args.onStream as string;
    bridge.send(onStream, { type: "responseInfo", id: 3 });
    await waitFor(() => expect(bubble(3)).toBeTruthy());
    expect(
      [within(bubble(1)).getByLabelText("Edit"), within(bubble(1)).getByLabelText("Next version")].map(
        (b) => (b as HTMLButtonElement).disabled,
      ),
    ).toEqual([true, true]);
    fireEvent.click(within(bubble(1)).getByLabelText("Edit"));
    expect(bubble(1).querySelector("textarea")).toBeNull();

    bridge.send(onStream, { type: "done" });
    result.resolve({ id: 3, dateCreated: "2025-06-01T12:00:00Z" });
    await waitFor(() => expect((within(bubble(1)).getByLabelText("Edit") as HTMLButtonElement).disabled).toBe(false));
    expect(bridge.emitted).toEqual([]);
  });

  it("shows a failed answer's reason in its bubble, and keeps a stopped one not completed", async () => {
    await showBranch([chatRecord(1)]);
    mount();
    const failing = chat.chats.streamHandler("normal", "gone:1b", undefined);
    failing.handle({ type: "responseInfo", id: 2 });
    failing.handle({ type: "text", chunk: "Half an" });
    failing.handle({ type: "failure", message: 'model "gone:1b" not found, try pulling it first' });
    await waitFor(() =>
      expect(within(bubble(2)).getByRole("alert").textContent).toContain('model "gone:1b" not found'),
    );
    expect(within(bubble(2)).getByText("not completed")).toBeTruthy();
    expect(within(bubble(2)).getByText("gone:1b")).toBeTruthy();
    failing.settle({ id: 2, dateCreated: new Date("2025-06-01T12:00:00Z") });
    expect(within(bubble(2)).getByText("not completed")).toBeTruthy();

    const stopped = chat.chats.streamHandler("normal", "llama3:8b", undefined);
    stopped.handle({ type: "responseInfo", id: 3 });
    stopped.handle({ type: "canceled", message: "Canceled by user." });
    stopped.settle({ id: 3, dateCreated: new Date("2025-06-01T12:00:00Z") });
    expect(within(bubble(3)).getByText("not completed")).toBeTruthy();
    expect(within(bubble(3)).queryByRole("alert")).toBeNull();
  });

  it.each([
    ["normal", true],
    ["h2h", false],
  ] as const)("in mode %s, refuses a blank edit: %s", async (mode, refused) => {
    bridge.on("get_session", () => sessionRecord(1, { mode }));
    bridge.on("get_current_branch", () => [chatRecord(1, { content: "old" }), chatRecord(2, { role: "assistant" })]);
    createRoot((dispose) => {
      roots.push(dispose);
      chat.chats.loadBranch(mode);
    });
    await chat.sessions.selectSession(1, mode);
    await flush();
    chat.renderIn(() => <ChatView />, mode);
    fireEvent.click(within(bubble(1)).getByLabelText("Edit"));
    fireEvent.input(bubble(1).querySelector("textarea")!, { target: { value: "  \n " } });
    expect((within(bubble(1)).getByLabelText("Submit") as HTMLButtonElement).disabled).toBe(refused);
  });
});
