// The session list with many sessions: rows near the viewport only, menus made when asked for.
import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import type { FakeBridge } from "~/test/fakeBridge";
import { SessionList } from "./SessionList";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;
const SESSIONS = Array.from({ length: 10_000 }, (_, i) =>
  sessionRecord(10_000 - i, { title: `Session ${10_000 - i}` }),
);

// The parts made when first asked for load on demand; loaded ahead here, their first use in a test
// does not wait for the test runner to transform them.
beforeAll(() => Promise.all([import("./SessionMenus")]));

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  await useModels(bridge, ["llama3:8b"]);
  bridge.on("list_sessions", () => SESSIONS);
  bridge.on("get_session", (args) => SESSIONS.find((s) => s.id === args.id) ?? null);
  bridge.on("get_current_branch", () => []);
});

const row = (id: number) => document.querySelector<HTMLElement>(`[data-session-id="${id}"]`);
const rowCount = () => document.querySelectorAll("[data-session-id]").length;

describe("SessionList with 10,000 sessions", () => {
  it("mounts the rows near the viewport, reaches the rest by scrolling, and builds a menu only when opened", async () => {
    chat.renderIn(() => <SessionList title="Sessions" />);
    await waitFor(() => expect(row(10_000)).not.toBeNull());
    expect(rowCount()).toBeLessThan(40);
    expect(screen.queryAllByRole("menu")).toHaveLength(0);

    const scroller = row(10_000)!.closest(".overflow-y-auto") as HTMLElement;
    const top = { value: 0 };
    Object.defineProperty(scroller, "clientHeight", { configurable: true, get: () => 800 });
    Object.defineProperty(scroller, "scrollTop", {
      configurable: true,
      get: () => top.value,
      set: (v) => (top.value = v),
    });
    const rows = scroller.firstElementChild as HTMLElement;
    rows.getBoundingClientRect = () => ({ top: -top.value }) as DOMRect;
    top.value = 44 * 5000;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(row(5_000)).not.toBeNull());
    expect(row(10_000)).toBeNull();
    expect(rowCount()).toBeLessThan(60);

    fireEvent.click(row(5_000)!.querySelector('[data-part="title"]')!);
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(5_000));
    expect(row(5_000)!.getAttribute("aria-current")).toBe("true");

    const trigger = within(row(4_999)!).getByLabelText("Session actions");
    fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0 });
    expect(await screen.findByRole("menuitem", { name: "Delete" })).toBeTruthy();
    expect(screen.queryAllByRole("menu")).toHaveLength(1);
  });
});
