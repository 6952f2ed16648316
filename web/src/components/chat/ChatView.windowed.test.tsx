// The chat view on a long conversation: only rows near the viewport are mounted, and find, jump
// to latest and version switching still reach the rows that are not.
import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { chatRecord, freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { flush, type FakeBridge } from "~/test/fakeBridge";
import { isFormatted } from "~/components/markdown/MarkdownBlock";
import { formatInPage, formatLater } from "~/test/formatter";
import { ChatView, estimateBubbleHeight } from "./ChatView";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;
const roots: (() => void)[] = [];
const scrolledIntoView: Element[] = [];

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  await useModels(bridge, ["llama3:8b"]);
  scrolledIntoView.length = 0;
  HTMLElement.prototype.scrollIntoView = function (this: HTMLElement) {
    scrolledIntoView.push(this);
  };
});

afterEach(() => {
  while (roots.length) roots.pop()!();
});

/** 200 chats, prompts and answers in turn; `over` changes single records. */
function conversation(over: Record<number, Record<string, unknown>> = {}) {
  return Array.from({ length: 200 }, (_, i) =>
    chatRecord(i + 1, { role: i % 2 ? "assistant" : "user", content: `message number ${i + 1}`, ...over[i + 1] }),
  );
}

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

/** Mounts the view in a 600-pixel scroller whose layout follows the estimated row heights. */
function mount() {
  chat.renderIn(() => (
    <div data-chat-shortcut-scope="true">
      <div data-testid="scroller" style={{ overflow: "auto" }}>
        <ChatView />
      </div>
    </div>
  ));
  const scroller = screen.getByTestId("scroller");
  const total = () => (chat.chats.chatsOf("normal") ?? []).reduce((sum, c) => sum + estimateBubbleHeight(c), 0);
  const metrics = { scrollTop: 0 };
  Object.defineProperty(scroller, "clientHeight", { configurable: true, get: () => 600 });
  Object.defineProperty(scroller, "scrollHeight", { configurable: true, get: () => total() });
  Object.defineProperty(scroller, "scrollTop", {
    configurable: true,
    get: () => metrics.scrollTop,
    set: (v: number) => (metrics.scrollTop = Math.max(0, Math.min(v, total() - 600))),
  });
  const rows = scroller.querySelector('[data-part="chat-rows"]') as HTMLElement;
  rows.getBoundingClientRect = () => ({ top: -metrics.scrollTop }) as DOMRect;
  const scrollTo = (top: number) => {
    scroller.scrollTop = top;
    fireEvent.scroll(scroller);
  };
  fireEvent.scroll(scroller);
  return { scroller, scrollTo };
}

const bubble = (id: number) => document.querySelector(`[data-chat-id="${id}"]`) as HTMLElement | null;
const mountedIds = () =>
  [...document.querySelectorAll("[data-chat-id]")].map((e) => Number(e.getAttribute("data-chat-id")));

describe("ChatView on a long conversation", () => {
  it("mounts only the rows near the viewport, and moves them with the scroll position", async () => {
    await showBranch(conversation());
    const { scrollTo } = mount();
    expect(bubble(1)).not.toBeNull();
    expect(bubble(200)).toBeNull();
    expect(mountedIds().length).toBeLessThan(40);
    scrollTo(1e9);
    await waitFor(() => expect(bubble(200)).not.toBeNull());
    expect(bubble(1)).toBeNull();
    expect(mountedIds()).toEqual([...mountedIds()].sort((a, b) => a - b));
  });

  it("formats the chats just beyond the mounted rows ahead, as their bubbles will show them", async () => {
    // Texts of their own: the renderer's cache outlives each test.
    const text = (id: number) => `formatted ahead, number ${id}`;
    await showBranch(
      conversation(Object.fromEntries(Array.from({ length: 200 }, (_, i) => [i + 1, { content: text(i + 1) }]))),
    );
    const { scrollTo } = mount();
    const ahead = (id: number) => isFormatted(text(id), String(id), id % 2 === 1);
    const below = Math.max(...mountedIds()) + 1;
    expect(bubble(below)).toBeNull();
    await waitFor(() => expect(ahead(below) && ahead(below + 1)).toBe(true));
    expect(ahead(199)).toBe(false);
    // Scrolled to the end, the rows above the new ones come next.
    scrollTo(1e9);
    await waitFor(() => expect(bubble(200)).not.toBeNull());
    const above = Math.min(...mountedIds()) - 1;
    await waitFor(() => expect(ahead(above)).toBe(true));
  });

  it("opens another conversation with the texts in view formatted in its first paint, or plain when formatting lags", async () => {
    await showBranch(conversation());
    const { scrollTo } = mount();
    scrollTo(0);
    const held = formatLater();
    try {
      const other = (session: number) =>
        conversation().map((c) => {
          const id = c.id + session * 1000;
          return { ...c, id, versions: [id], content: `**opened** ${id}` };
        });
      bridge.on("get_session", (args) => sessionRecord(args.id as number));
      bridge.on("get_current_branch", (args) => other(args.sessionId as number));
      await chat.sessions.selectSession(2, "normal");
      await flush();
      // The conversation shown so far stays while the texts at the view's place are formatted.
      expect(bubble(1)).not.toBeNull();
      expect(bubble(2001)).toBeNull();
      expect(held.asks.slice(0, 2).map((a) => a.kind === "format" && a.text)).toEqual([
        "**opened** 2001",
        "**opened** 2002",
      ]);
      held.release();
      await waitFor(() => expect(bubble(2001)).not.toBeNull());
      for (const id of [2001, 2002, 2003]) expect(bubble(id)!.querySelector("strong")?.textContent).toBe("opened");
      expect(document.querySelector(".markdown-pending, .markdown-block.whitespace-pre-wrap")).toBeNull();

      // A formatter that does not answer keeps the next conversation back only a moment: it shows plain.
      await chat.sessions.selectSession(3, "normal");
      await waitFor(() => expect(bubble(3001)).not.toBeNull());
      expect(bubble(3001)!.textContent).toContain("**opened** 3001");
      expect(chat.chats.chatHistory.loading).toBe(false);
    } finally {
      formatInPage();
    }
  });

  it("finds a match in a bubble that is not mounted and brings it into view", async () => {
    await showBranch(conversation({ 170: { content: "the needle is here" } }));
    const { scroller } = mount();
    expect(bubble(170)).toBeNull();
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    const field = await screen.findByPlaceholderText("Find in conversation");
    fireEvent.input(field, { target: { value: "NEEDLE" } });
    await waitFor(() => expect(bubble(170)).not.toBeNull());
    expect(document.querySelector('[data-part="find-counter"]')!.textContent).toBe("1/1");
    expect(bubble(170)!.className).toContain("ring-1");
    expect(scroller.scrollTop).toBeGreaterThan(0);
    await waitFor(() => expect(scrolledIntoView.some((el) => el.contains(bubble(170)))).toBe(true));
  });

  it("jumps to the latest answer from the top of the conversation while it streams", async () => {
    await showBranch(conversation());
    const { scroller } = mount();
    const handler = chat.chats.streamHandler("normal", "llama3:8b", undefined);
    handler.handle({ type: "responseInfo", id: 999 });
    // The user is reading at the top: their own scroll keeps the view there.
    fireEvent.wheel(scroller);
    fireEvent.scroll(scroller);
    fireEvent.click(await screen.findByText("Jump to latest"));
    await waitFor(() => expect(scroller.scrollTop).toBe(scroller.scrollHeight - 600));
    fireEvent.scroll(scroller);
    await waitFor(() => expect(bubble(999)).not.toBeNull());
    expect(screen.queryByText("Jump to latest")).toBeNull();
    expect(bubble(1)).toBeNull();
  });

  it("shows a streamed answer's text in its row, and rows follow the ids of a branch read again", async () => {
    await showBranch(conversation());
    const { scroller, scrollTo } = mount();
    scrollTo(1e9);
    const handler = chat.chats.streamHandler("normal", "llama3:8b", undefined);
    handler.handle({ type: "responseInfo", id: 999 });
    handler.handle({ type: "text", chunk: "streamed words" });
    fireEvent.scroll(scroller);
    await waitFor(() => expect(bubble(999)?.textContent).toContain("streamed words"));
    handler.handle({ type: "text", chunk: " and more" });
    await waitFor(() => expect(bubble(999)!.textContent).toContain("streamed words and more"));
    expect(bubble(200)!.textContent).toContain("message number 200");

    // A branch read again in which the answer has another id: the row goes with the id.
    bridge.on("get_current_branch", () => [
      ...conversation(),
      chatRecord(1000, { role: "assistant", content: "stored answer" }),
    ]);
    await chat.chats.reloadBranch("normal");
    fireEvent.scroll(scroller);
    await waitFor(() => expect(bubble(1000)?.textContent).toContain("stored answer"));
    expect(bubble(999)).toBeNull();
  });

  it("applies a version switch whose bubble was scrolled out of view while it ran", async () => {
    await showBranch(conversation({ 5: { versions: [5, 300] } }));
    const { scrollTo } = mount();
    const pending = bridge.hold<unknown>("switch_branch");
    fireEvent.click(within(bubble(5)!).getByLabelText("Next version"));
    await flush();
    expect(bridge.callsOf("switch_branch").map((c) => c.args)).toEqual([{ targetChatId: 300 }]);
    scrollTo(1e9);
    await waitFor(() => expect(bubble(5)).toBeNull());
    pending.resolve([
      4,
      [chatRecord(300, { versions: [5, 300], content: "second version" }), chatRecord(301, { role: "assistant" })],
    ]);
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2, 3, 4, 300, 301]);
    scrollTo(0);
    await waitFor(() => expect(bubble(300)).not.toBeNull());
    expect(mountedIds()).toEqual([1, 2, 3, 4, 300, 301]);
    expect(within(bubble(300)!).getByText("2 / 2", { exact: false })).toBeTruthy();
    expect(bubble(300)!.textContent).toContain("second version");
  });

  it("keeps a bubble's open edit and thinking panel by chat id, and closes edits in another conversation", async () => {
    await showBranch(conversation({ 2: { thoughts: "pondering" } }));
    const { scrollTo } = mount();
    fireEvent.click(within(bubble(1)!).getByLabelText("Edit"));
    fireEvent.input(bubble(1)!.querySelector("textarea")!, { target: { value: "half typed" } });
    fireEvent.click(within(bubble(2)!).getByText("Expand"));

    // Scrolled out of the window and back, the rows find their state again.
    scrollTo(1e9);
    await waitFor(() => expect(bubble(1)).toBeNull());
    scrollTo(0);
    await waitFor(() => expect(bubble(1)).not.toBeNull());
    expect(bubble(1)!.querySelector("textarea")!.value).toBe("half typed");
    expect(within(bubble(2)!).getByText("pondering")).toBeTruthy();

    // Another session at the same row positions shows no edit form, nor does this one when it comes back.
    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    bridge.on("get_current_branch", (args) =>
      args.sessionId === 2
        ? conversation().map((c) => ({ ...c, id: c.id + 1000, versions: [c.id + 1000] }))
        : conversation(),
    );
    await chat.sessions.selectSession(2, "normal");
    await waitFor(() => expect(bubble(1001)).not.toBeNull());
    expect(document.querySelector('[data-part="edit-form"]')).toBeNull();
    await chat.sessions.selectSession(1, "normal");
    await waitFor(() => expect(bubble(1)).not.toBeNull());
    expect(document.querySelector('[data-part="edit-form"]')).toBeNull();
  });
});
