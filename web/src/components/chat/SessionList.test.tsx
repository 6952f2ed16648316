import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { showError, showSuccess } from "~/components/ui/toast";
import { chatRecord, freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { flush, type FakeBridge } from "~/test/fakeBridge";
import { shown as notices } from "~/test/toasts";
import { ChatHeader } from "./ChatHeader";
import { groupModels } from "./ModelPicker";
import { SessionList } from "./SessionList";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;
const roots: (() => void)[] = [];

const SESSIONS = [
  sessionRecord(3, { title: "Chatting about Rust" }),
  sessionRecord(2, { title: null }),
  sessionRecord(1, { title: "Recipes" }),
];

// The parts made when first asked for load on demand; loaded ahead here, their first use in a test
// does not wait for the test runner to transform them.
beforeAll(() => Promise.all([import("./SessionMenus"), import("./ModelPalette"), import("~/components/ui/switch")]));

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  vi.mocked(showError).mockClear();
  vi.mocked(showSuccess).mockClear();
  await useModels(bridge, ["llama3:8b", "mistral"]);
  bridge.on("list_sessions", () => SESSIONS);
  bridge.on("get_session", (args) => SESSIONS.find((s) => s.id === args.id) ?? null);
  bridge.on("get_current_branch", () => [chatRecord(1)]);
  createRoot((dispose) => {
    roots.push(dispose);
    chat.sessions.syncPendingModel("normal");
    chat.chats.loadBranch("normal");
  });
});

afterEach(() => {
  while (roots.length) roots.pop()!();
});

async function mount() {
  chat.renderIn(() => <SessionList title="Sessions" />);
  await waitFor(() => expect(rows()).toHaveLength(3));
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-session-id]")];
const row = (id: number) => document.querySelector<HTMLElement>(`[data-session-id="${id}"]`)!;
const titles = () => rows().map((r) => r.querySelector('[data-part="title"]')?.textContent);

async function openMenu(id: number, entry: string) {
  const trigger = within(row(id)).getByLabelText("Session actions");
  fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0 });
  fireEvent.click(trigger);
  const item = await screen.findByRole("menuitem", { name: entry });
  fireEvent.pointerDown(item, { pointerType: "mouse", button: 0 });
  fireEvent.pointerUp(item, { pointerType: "mouse", button: 0 });
  fireEvent.click(item);
}

describe("SessionList", () => {
  it("loads the list on mount, labels untitled sessions New Chat and tabs in list order", async () => {
    await mount();
    expect(titles()).toEqual(["Chatting about Rust", "New Chat", "Recipes"]);
    expect(rows().map((r) => [r.tabIndex, r.getAttribute("role")])).toEqual([
      [0, "button"],
      [0, "button"],
      [0, "button"],
    ]);
    expect(bridge.callsOf("list_sessions")[0].args).toEqual({ mode: "normal" });
  });

  it("selects a clicked row, loads its conversation and reports a failing selection", async () => {
    await mount();
    fireEvent.click(row(1));
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(1));
    await waitFor(() => expect(chat.chats.chatsOf("normal")).toHaveLength(1));
    expect(row(1).getAttribute("aria-current")).toBe("true");
    expect(chat.sessions.pendingModel("normal")).toBe("llama3:8b");

    const locked = 'Database(SqliteError { code: 5, message: "database is locked" })';
    bridge.on("get_session", () => {
      throw locked;
    });
    fireEvent.click(row(2));
    await waitFor(() => expect(showError).toHaveBeenCalled());
    const [text, details, action] = vi.mocked(showError).mock.calls[0];
    expect([text, details]).toEqual([
      "The session could not be opened. The database is busy. Try again in a moment.",
      locked,
    ]);
    expect(chat.sessions.currentSession("normal")?.id).toBe(1);

    // The toast keeps the click's intent: its Retry opens the session once the database answers.
    bridge.on("get_session", (args) => SESSIONS.find((s) => s.id === args.id) ?? null);
    expect(action?.label).toBe("Retry");
    action!.onClick();
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(2));
  });

  it("marks each row whose session is generating, whichever is shown", async () => {
    await mount();
    await chat.sessions.selectSession(1, "normal");
    await flush();
    const generating = (id: number) => row(id).querySelector('[data-part="generating"]') !== null;
    const result = bridge.hold("submit_user_prompt");
    const done = chat.chats.submitPrompt({ text: "slow", useSystemPrompt: false }, "llama3:8b", "normal");
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const ref = bridge.callsOf("submit_user_prompt")[0].args.onStream as string;
    bridge.send(ref, { type: "responseInfo", id: 9 });
    expect([generating(1), generating(2), generating(3)]).toEqual([true, false, false]);
    expect(within(row(1)).getByRole("status").getAttribute("aria-label")).toBe("Generating an answer");

    fireEvent.click(row(3));
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(3));
    expect([generating(1), generating(3)]).toEqual([true, false]);
    bridge.send(ref, { type: "done" });
    result.resolve({ id: 9, dateCreated: "2025-06-01T12:00:00Z" });
    await done;
    expect(generating(1)).toBe(false);
  });

  it("opens a focused row with Enter or Space, and leaves the keys of its menu and rename field alone", async () => {
    await mount();
    row(2).focus();
    expect(fireEvent.keyDown(row(2), { key: "Enter" })).toBe(false);
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(2));
    expect(fireEvent.keyDown(row(1), { key: " " })).toBe(false);
    await waitFor(() => expect(chat.sessions.currentSession("normal")?.id).toBe(1));
    expect(fireEvent.keyDown(row(3), { key: "Enter", ctrlKey: true })).toBe(true);
    fireEvent.keyDown(within(row(3)).getByLabelText("Session actions"), { key: "Enter" });
    fireEvent.dblClick(row(3));
    fireEvent.keyDown(within(row(3)).getByLabelText("Session title"), { key: " " });
    await flush();
    expect(chat.sessions.currentSession("normal")?.id).toBe(1);
  });

  it("lays out only the start of a title of a pasted line of hundreds of KB", async () => {
    const long = "2026-12-18 INFO worker[0] ".repeat(8000);
    bridge.on("list_sessions", () => [sessionRecord(4, { title: long }), ...SESSIONS]);
    chat.renderIn(() => <SessionList title="Sessions" />);
    await waitFor(() => expect(rows()).toHaveLength(4));
    const shown = titles()[0]!;
    expect(long.startsWith(shown)).toBe(true);
    expect(shown.length).toBeGreaterThan(100);
    expect(shown.length).toBeLessThan(1000);
  });

  it("a list that cannot be read says so, not that there are no sessions; Retry reads it", async () => {
    bridge.once("list_sessions", () => {
      throw 'Database(SqliteError { code: 5, message: "database is locked" })';
    });
    chat.renderIn(() => <SessionList title="Sessions" />);
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The sessions could not be read.");
    expect(note.textContent).toContain("The database is busy.");
    expect(screen.queryByText("No matching sessions")).toBeNull();
    fireEvent.click(within(note).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(rows()).toHaveLength(3));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("filters by title with a search that keeps its query when closed", async () => {
    await mount();
    fireEvent.click(screen.getByLabelText("Search sessions"));
    const field = screen.getByPlaceholderText("Search session titles") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "  CHAT " } });
    expect(titles()).toEqual(["Chatting about Rust", "New Chat"]);
    fireEvent.click(screen.getByLabelText("Close search"));
    expect(screen.queryByPlaceholderText("Search session titles")).toBeNull();
    expect(titles()).toEqual(["Chatting about Rust", "New Chat"]);
    fireEvent.click(screen.getByLabelText("Search sessions"));
    expect((screen.getByPlaceholderText("Search session titles") as HTMLInputElement).value).toBe("  CHAT ");
    fireEvent.input(screen.getByPlaceholderText("Search session titles"), { target: { value: "zzz" } });
    expect(screen.getByText("No matching sessions")).toBeTruthy();
  });

  it("renames inline on double-click, sending nothing for the same or a blank title", async () => {
    await mount();
    fireEvent.dblClick(row(1));
    let field = within(row(1)).getByLabelText("Session title") as HTMLInputElement;
    expect(field.value).toBe("Recipes");
    fireEvent.input(field, { target: { value: "  Recipes " } });
    fireEvent.blur(field);
    fireEvent.dblClick(row(1));
    field = within(row(1)).getByLabelText("Session title") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    expect(bridge.callsOf("rename_session")).toHaveLength(0);

    const rename = bridge.hold("rename_session");
    fireEvent.dblClick(row(1));
    field = within(row(1)).getByLabelText("Session title") as HTMLInputElement;
    fireEvent.input(field, { target: { value: " Cooking " } });
    fireEvent.blur(field);
    expect(titles()[2]).toBe("Recipes");
    bridge.on("get_session", () => sessionRecord(1, { title: "Cooking" }));
    rename.resolve({ id: 1, title: "Cooking" });
    await waitFor(() => expect(titles()[2]).toBe("Cooking"));
    expect(bridge.callsOf("rename_session")[0].args).toEqual({ id: 1, newName: "Cooking" });
  });

  it("shows the previous title and an error toast when a rename fails", async () => {
    await mount();
    bridge.on("rename_session", () => {
      throw "PoolTimedOut";
    });
    await openMenu(3, "Rename");
    const field = within(row(3)).getByLabelText("Session title") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "Other" } });
    fireEvent.blur(field);
    await waitFor(() =>
      expect(showError).toHaveBeenCalledWith(
        "The session was not renamed. The database is busy. Try again in a moment.",
        "PoolTimedOut",
        undefined,
      ),
    );
    expect(titles()[0]).toBe("Chatting about Rust");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
  });

  it("deletes the current session after confirmation, starting a new chat with its model", async () => {
    await mount();
    bridge.on("get_session", () => sessionRecord(3, { currentModel: "mistral" }));
    await chat.sessions.selectSession(3, "normal");
    await flush();
    await openMenu(3, "Delete");
    expect(await screen.findByText("Confirm deletion")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");
    const deletion = bridge.hold("delete_session");
    fireEvent.click(screen.getByText("Confirm"));
    const busy = (await screen.findByText("Deleting...")).closest("button") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    bridge.on("list_sessions", () => SESSIONS.filter((s) => s.id !== 3));
    deletion.resolve(3);
    await waitFor(() => expect(screen.queryByText("Confirm deletion")).toBeNull());
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
    expect(chat.chats.chatsOf("normal")).toBeUndefined();
    expect(chat.sessions.pendingModel("normal")).toBe("mistral");
    expect(showSuccess).toHaveBeenCalledWith("Session successfully deleted");
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(bridge.callsOf("delete_session")[0].args).toEqual({ id: 3 });
  });

  it("stops the answer of a session it deletes, once the session is gone, and says nothing of its rows gone", async () => {
    await mount();
    await chat.sessions.selectSession(1, "normal");
    await flush();
    const result = bridge.hold("submit_user_prompt");
    const done = chat.chats.submitPrompt({ text: "slow", useSystemPrompt: false }, "llama3:8b", "normal");
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const ref = bridge.callsOf("submit_user_prompt")[0].args.onStream as string;
    bridge.send(ref, { type: "responseInfo", id: 9 });
    await chat.sessions.selectSession(2, "normal");

    bridge.on("delete_session", () => {
      throw "Io(PermissionDenied)";
    });
    await openMenu(1, "Delete");
    fireEvent.click(await screen.findByText("Confirm"));
    await waitFor(() => expect(showError).toHaveBeenCalled());
    expect(bridge.emitted).toEqual([]);

    bridge.on("delete_session", () => 1);
    fireEvent.click(screen.getByText("Confirm"));
    await waitFor(() => expect(screen.queryByText("Confirm deletion")).toBeNull());
    expect(bridge.emitted).toEqual([{ event: "cancel-gen/9", payload: undefined }]);
    // The stopped answer could not be saved: its row went with the session.
    vi.mocked(showError).mockClear();
    const noticesBefore = notices.length;
    bridge.send(ref, { type: "failure", message: "NotExists" });
    result.reject("NotExists");
    await done.catch(() => {});
    await flush();
    expect(showError).not.toHaveBeenCalled();
    expect(notices.slice(noticesBefore)).toEqual([]);

    // A new session may be given the deleted one's id: its failures are told.
    await chat.sessions.selectSession(1, "normal");
    const again = bridge.hold("submit_user_prompt");
    const second = chat.chats.submitPrompt({ text: "new", useSystemPrompt: false }, "llama3:8b", "normal");
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(2));
    const ref2 = bridge.callsOf("submit_user_prompt")[1].args.onStream as string;
    bridge.send(ref2, { type: "responseInfo", id: 10 });
    bridge.send(ref2, { type: "failure", message: "model runner crashed" });
    again.reject("model runner crashed");
    await second.catch(() => {});
    expect(notices.slice(noticesBefore).map((n) => n.text)).toEqual(["model runner crashed"]);
  });

  it("keeps the dialog open when deletion fails, and closes it on Cancel", async () => {
    await mount();
    bridge.on("delete_session", () => {
      throw "Io(PermissionDenied)";
    });
    await openMenu(2, "Delete");
    fireEvent.click(await screen.findByText("Confirm"));
    await waitFor(() =>
      expect(showError).toHaveBeenCalledWith(
        "The session was not deleted. A file could not be read or written: permission was denied.",
        "Io(PermissionDenied)",
        undefined,
      ),
    );
    expect(screen.getByText("Confirm deletion")).toBeTruthy();
    expect((screen.getByText("Confirm").closest("button") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText("Cancel"));
    await waitFor(() => expect(screen.queryByText("Confirm deletion")).toBeNull());
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
  });

  it("starts a new chat from the header button", async () => {
    await mount();
    await chat.sessions.selectSession(2, "normal");
    fireEvent.click(screen.getByLabelText("New session"));
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
    expect(chat.sessions.pendingModel("normal")).toBe("llama3:8b");
  });
});

describe("ModelPicker and the system prompt switch", () => {
  it("groups models by the name before the colon, in list order, and filters fuzzily", () => {
    const names = ["llama3:8b", "mistral", "llama3:70b", "qwen3:4b"];
    expect(groupModels(names, "")).toEqual([
      { name: "llama3", models: ["llama3:8b", "llama3:70b"] },
      { name: "mistral", models: ["mistral"] },
      { name: "qwen3", models: ["qwen3:4b"] },
    ]);
    expect(groupModels(names, "L70").map((g) => g.models)).toEqual([["llama3:70b"]]);
    expect(groupModels(names, "qb")).toEqual([{ name: "qwen3", models: ["qwen3:4b"] }]);
    expect(groupModels(names, "zz")).toEqual([]);
  });

  function mountHeader() {
    chat.renderIn(() => <ChatHeader />);
  }
  const shownModel = () => document.querySelector('[data-part="resolved-model"]')!.textContent;

  it("shows the resolved model, reloads the models when opened and stores the chosen one", async () => {
    bridge.on("get_model_system_prompt", () => null);
    mountHeader();
    expect(shownModel()).toBe("llama3:8b");
    const before = bridge.callsOf("list_local_models").length;
    fireEvent.click(screen.getByLabelText("Choose model"));
    expect(await screen.findByPlaceholderText("Search local models")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("list_local_models").length).toBe(before + 1));
    fireEvent.input(screen.getByPlaceholderText("Search local models"), { target: { value: "xyz" } });
    expect(screen.getByText("No matched model found.")).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText("Search local models"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("option", { name: "mistral" }));
    await waitFor(() => expect(screen.queryByPlaceholderText("Search local models")).toBeNull());
    expect(chat.sessions.pendingModel("normal")).toBe("mistral");
    expect(shownModel()).toBe("mistral");
  });

  it("chooses from the keyboard: the arrows move the highlight round the ends, Enter takes it", async () => {
    bridge.on("get_model_system_prompt", () => null);
    await useModels(bridge, ["llama3:8b", "llama3:70b", "mistral"]);
    mountHeader();
    fireEvent.click(screen.getByLabelText("Choose model"));
    const field = await screen.findByPlaceholderText("Search local models");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    const highlighted = () => screen.getAllByRole("option", { selected: true }).map((o) => o.textContent);
    expect(highlighted()).toEqual(["llama3:8b"]);
    const press = (key: string) => fireEvent.keyDown(field, { key });
    press("ArrowDown");
    press("ArrowDown");
    expect(highlighted()).toEqual(["mistral"]);
    press("ArrowDown");
    expect(highlighted()).toEqual(["llama3:8b"]);
    press("ArrowUp");
    expect(highlighted()).toEqual(["mistral"]);
    // A new query starts again at its first entry.
    fireEvent.input(field, { target: { value: "llama" } });
    press("ArrowDown");
    expect(highlighted()).toEqual(["llama3:70b"]);
    press("Enter");
    await waitFor(() => expect(screen.queryByPlaceholderText("Search local models")).toBeNull());
    expect(chat.sessions.pendingModel("normal")).toBe("llama3:70b");
  });

  it("shows the switch only for a model with a stored system prompt, bound to the draft", async () => {
    bridge.on("get_model_system_prompt", (args) => (args.model === "llama3:8b" ? "Be kind" : null));
    mountHeader();
    const toggle = (await screen.findByRole("switch")) as HTMLInputElement;
    expect(toggle.name).toBe("use-system-prompt");
    expect(screen.getByText("Use system prompt")).toBeTruthy();
    fireEvent.click(toggle);
    expect(chat.draft.state.useSystemPrompt).toBe(true);

    fireEvent.click(screen.getByLabelText("Choose model"));
    fireEvent.click(await screen.findByRole("option", { name: "mistral" }));
    await waitFor(() => expect(screen.queryByRole("switch")).toBeNull());
    expect(bridge.callsOf("get_model_system_prompt").map((c) => c.args.model)).toEqual(["llama3:8b", "mistral"]);
  });

  it("shows an empty picker and no switch when no model resolves", async () => {
    await useModels(bridge, []);
    bridge.on("get_model_system_prompt", () => "never");
    mountHeader();
    await flush();
    expect(shownModel()).toBe("");
    expect(screen.queryByRole("switch")).toBeNull();
    expect(bridge.callsOf("get_model_system_prompt")).toHaveLength(0);
  });

  it("says plainly when the session's model is not on the server, and names it", async () => {
    bridge.on("get_model_system_prompt", () => null);
    bridge.on("get_session", () => sessionRecord(4, { currentModel: "gone:1b" }));
    await chat.sessions.selectSession(4, "normal");
    mountHeader();
    const missing = () => document.querySelector('[data-part="missing-model"]')?.textContent;
    expect(missing()).toBe("gone:1b is not on the Ollama server: choose a model");
    expect(document.querySelector('[data-part="resolved-model"]')).toBeNull();
    bridge.on("set_session_model", () => null);
    bridge.on("get_session", () => sessionRecord(4, { currentModel: "mistral" }));
    fireEvent.click(screen.getByLabelText("Choose model"));
    fireEvent.click(await screen.findByRole("option", { name: "mistral" }));
    await waitFor(() => expect(shownModel()).toBe("mistral"));
    expect(missing()).toBeUndefined();
  });
});
