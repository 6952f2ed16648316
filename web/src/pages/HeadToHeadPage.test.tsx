import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { AgentSeedContext, createAgentSeedStore, type AgentSeedStore } from "~/stores/agentSeeds";
import { createHeadToHeadScreen, HeadToHeadScreenContext, type HeadToHeadScreen } from "~/stores/headToHead";
import { sessionAgent, template } from "~/test/agents";
import { chatRecord, freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { clearToasts, pressAction, texts } from "~/test/toasts";
import { flush, type FakeBridge } from "~/test/fakeBridge";
import HeadToHeadPage from "./HeadToHeadPage";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

const BUSY = 'Database(SqliteError { code: 5, message: "database is locked" })';

type Agent = ReturnType<typeof sessionAgent>;

let bridge: FakeBridge;
let sessions: ReturnType<typeof sessionRecord>[];
let agents: Map<number, Agent>;
let prompts: Map<number, string>;

const SEEDS = [
  template(1, { name: "Ann", model: "llama3:8b", systemPrompt: "You are Ann." }),
  template(2, { name: null, model: "qwen3:4b" }),
];

/** A back end that keeps h2h sessions, agents and session prompts the way the commands do. */
function scriptBackEnd() {
  sessions = [];
  agents = new Map();
  prompts = new Map();
  let nextSession = 10;
  let nextAgent = 100;
  bridge.on("list_sessions", () => [...sessions]);
  bridge.on("get_session", (args) => sessions.find((s) => s.id === args.id) ?? null);
  bridge.on("create_session", (args) => {
    const s = sessionRecord(nextSession++, { mode: args.mode, title: args.title, currentModel: args.currentModel });
    sessions.unshift(s);
    return s;
  });
  bridge.on("get_current_branch", () => []);
  bridge.on("list_all_agent_templates", () => SEEDS.map(({ id, name, model }) => ({ id, name, model })));
  bridge.on("list_all_agents", (args) =>
    [...agents.values()]
      .filter((a) => a.sessionId === args.sessionId)
      .map(({ id, name, model }) => ({ id, name, model })),
  );
  bridge.on("get_session_agent", (args) => {
    const a = agents.get(args.id as number);
    return a && a.sessionId === args.sessionId ? a : null;
  });
  bridge.on("add_session_agent", (args) => {
    const seed = SEEDS.find((s) => s.id === args.templateId);
    if (!seed) return null;
    const a = sessionAgent(nextAgent++, args.sessionId as number, {
      name: seed.name,
      model: seed.model,
      systemPrompt: seed.systemPrompt,
      templateId: seed.id,
    });
    agents.set(a.id, a);
    return a;
  });
  bridge.on("update_session_agent", (args) => {
    const a = agents.get(args.id as number);
    if (!a) return null;
    const info = args.updateInfo as Record<string, string>;
    const next = { ...a };
    if (info.name !== undefined) next.name = (info.name || null) as null;
    if (info.model) next.model = info.model;
    if (info.systemPrompt !== undefined) next.systemPrompt = (info.systemPrompt || null) as null;
    agents.set(a.id, next);
    return next;
  });
  bridge.on("delete_session_agent", (args) => (agents.delete(args.id as number) ? args.id : null));
  bridge.on("get_session_system_prompt", (args) => prompts.get(args.sessionId as number) ?? null);
  bridge.on("set_session_system_prompt", (args) => {
    const value = ((args.value as string | undefined) ?? "").trim();
    if (value) prompts.set(args.sessionId as number, value);
    else prompts.delete(args.sessionId as number);
    return null;
  });
}

/** An existing h2h session with agents, made current. */
async function existingSession(id: number, agentList: Agent[]) {
  sessions.push(sessionRecord(id, { mode: "h2h", title: `H2H ${id}` }));
  for (const a of agentList) agents.set(a.id, a);
  await chat.sessions.selectSession(id, "h2h");
}

let chat: FreshChat;
let seeds: AgentSeedStore;
let screenState: HeadToHeadScreen;

/** The screen, with the seeds and the screen state of this test. */
function Page() {
  return (
    <chat.wrapper>
      <AgentSeedContext.Provider value={seeds}>
        <HeadToHeadScreenContext.Provider value={screenState}>
          <HeadToHeadPage />
        </HeadToHeadScreenContext.Provider>
      </AgentSeedContext.Provider>
    </chat.wrapper>
  );
}

beforeEach(async () => {
  clearToasts();
  chat = freshChatState();
  bridge = chat.bridge;
  seeds = createAgentSeedStore();
  screenState = createHeadToHeadScreen();
  await useModels(bridge, ["llama3:8b", "qwen3:4b"], "qwen3:4b");
  scriptBackEnd();
});

const tabNames = () => screen.getAllByRole("tab").map((t) => t.textContent);
const selectedTab = () =>
  screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")?.textContent;
const agentRows = () => [...document.querySelectorAll<HTMLElement>("[data-agent-id]")];
const labelOf = (el: Element) => ({
  name: el.querySelector("[data-part=display-name]")?.textContent,
  model: el.querySelector("[data-part=display-model]")?.textContent ?? undefined,
});
const byLabel = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement;
const currentCrumb = () => document.querySelector("[data-view=agent-editor] [aria-current=page]")?.textContent;

async function openTab(name: string) {
  const tab = screen.getByRole("tab", { name });
  fireEvent.pointerDown(tab, { pointerType: "mouse", button: 0 });
  fireEvent.mouseDown(tab, { button: 0 });
  fireEvent.click(tab);
  await waitFor(() => expect(selectedTab()).toBe(name));
  await flush();
}

async function pickSeed(id: number) {
  fireEvent.click(screen.getByRole("button", { name: "Add agent" }));
  const entry = await waitFor(() => {
    const el = document.querySelector<HTMLElement>(`[role=option][data-seed-id="${id}"]`);
    expect(el).not.toBeNull();
    return el!;
  });
  fireEvent.click(entry);
  await flush();
}

function leave(el: HTMLInputElement | HTMLTextAreaElement, text?: string) {
  fireEvent.focus(el);
  if (text !== undefined) fireEvent.input(el, { target: { value: text } });
  fireEvent.blur(el);
}

async function openAgent(id: number) {
  await waitFor(() => expect(document.querySelector(`[data-agent-id="${id}"]`)).not.toBeNull());
  fireEvent.click(document.querySelector(`[data-agent-id="${id}"]`)!);
  await waitFor(() => expect(screen.getByLabelText("Name")).toBeTruthy());
}

describe("tabs", () => {
  it("without a current session only Agents and Session exist, with Agents selected", async () => {
    render(() => <Page />);
    await flush();
    expect(tabNames()).toEqual(["Agents", "Session"]);
    expect(selectedTab()).toBe("Agents");
    expect(screenState.headToHeadTab()).toBe("agents");
    expect(screen.getByText("Session agents")).toBeTruthy();
    expect(agentRows()).toEqual([]);
    expect(bridge.callsOf("list_all_agents")).toEqual([]);
    expect(bridge.callsOf("list_sessions")[0].args).toEqual({ mode: "h2h" });
  });

  it("with a session the Chat tab shows the conversation in the shortcut scope; a new session takes it away", async () => {
    await existingSession(5, []);
    render(() => <Page />);
    await flush();
    expect(tabNames()).toEqual(["Chat", "Agents", "Session"]);
    expect(selectedTab()).toBe("Chat");
    expect(document.querySelector('[data-chat-shortcut-scope="true"] textarea[name="prompt"]')).toBeTruthy();
    expect(bridge.callsOf("get_current_branch")[0].args).toEqual({ sessionId: 5 });
    chat.sessions.newChat("h2h");
    await flush();
    expect(tabNames()).toEqual(["Agents", "Session"]);
    expect(selectedTab()).toBe("Agents");
    await chat.sessions.selectSession(5, "h2h");
    await flush();
    expect(selectedTab()).toBe("Agents");
  });

  it("the selected tab and the open agent survive leaving the screen", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    const [shown, setShown] = createSignal(true);
    render(() => (
      <Show when={shown()}>
        <Page />
      </Show>
    ));
    await flush();
    await openTab("Agents");
    await openAgent(7);
    setShown(false);
    setShown(true);
    await waitFor(() => expect(currentCrumb()).toBe("Bob"));
    expect(selectedTab()).toBe("Agents");
  });
});

describe("agents", () => {
  it("picking a seed without a session creates New Chat with the resolved model, adds the agent and shows Chat", async () => {
    render(() => <Page />);
    await flush();
    await pickSeed(1);
    await waitFor(() => expect(agentRows()).toHaveLength(1));
    expect(bridge.callsOf("list_all_agent_templates")).toHaveLength(1);
    expect(bridge.callsOf("create_session")[0].args).toEqual({
      currentModel: "qwen3:4b",
      title: "New Chat",
      mode: "h2h",
    });
    expect(bridge.callsOf("add_session_agent")[0].args).toEqual({ templateId: 1, sessionId: 10 });
    expect(chat.sessions.currentSession("h2h")?.id).toBe(10);
    expect(tabNames()).toEqual(["Chat", "Agents", "Session"]);
    expect(selectedTab()).toBe("Agents");
    expect(labelOf(agentRows()[0])).toEqual({ name: "Ann", model: "llama3:8b" });
    await openAgent(100);
    expect(byLabel("Name").value).toBe("Ann");
    expect(byLabel("Model").value).toBe("llama3:8b");
    expect(byLabel("System prompt").value).toBe("You are Ann.");
    expect(bridge.callsOf("get_session_agent").at(-1)!.args).toEqual({ id: 100, sessionId: 10 });
  });

  it("when list reads answer out of order, the latest read is shown", async () => {
    render(() => <Page />);
    await flush();
    const early = bridge.hold("list_all_agents");
    await pickSeed(1);
    await waitFor(() => expect(agentRows()).toHaveLength(1));
    expect(bridge.callsOf("list_all_agents")).toHaveLength(2);
    early.resolve([]);
    await flush();
    expect(agentRows()).toHaveLength(1);
  });

  it("the seed palette filters entries by their label with a fuzzy match", async () => {
    render(() => <Page />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Add agent" }));
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    const search = screen.getByPlaceholderText("Search agent seeds");
    fireEvent.input(search, { target: { value: "qwn" } });
    await waitFor(() => expect(screen.getAllByRole("option").map((o) => o.dataset.seedId)).toEqual(["2"]));
    fireEvent.input(search, { target: { value: "zzz" } });
    await waitFor(() => expect(screen.queryAllByRole("option")).toEqual([]));
  });

  it("a seed is chosen with the arrows and Enter", async () => {
    render(() => <Page />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Add agent" }));
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    const search = screen.getByPlaceholderText("Search agent seeds");
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(screen.getByRole("option", { selected: true }).dataset.seedId).toBe("2");
    fireEvent.keyDown(search, { key: "Enter" });
    await waitFor(() => expect(agentRows().map(labelOf)).toEqual([{ name: "qwen3:4b", model: undefined }]));
    expect(bridge.callsOf("add_session_agent")[0].args).toEqual({ templateId: 2, sessionId: 10 });
  });

  it("a failed add says why, leaves the created session and lists no agent; Retry adds it", async () => {
    render(() => <Page />);
    await flush();
    bridge.once("add_session_agent", () => {
      throw BUSY;
    });
    await pickSeed(2);
    await flush();
    expect(chat.sessions.currentSession("h2h")?.id).toBe(10);
    expect(agentRows()).toEqual([]);
    const said = "The agent was not added. The database is busy. Try again in a moment.";
    expect(texts("error")).toEqual([said]);
    pressAction(said, "Retry");
    await waitFor(() => expect(agentRows().map(labelOf)).toEqual([{ name: "qwen3:4b", model: undefined }]));
    expect(bridge.callsOf("create_session")).toHaveLength(1);
  });

  it("a list of agents that cannot be read says so, and reads again when shown again", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    bridge.once("list_all_agents", () => {
      throw BUSY;
    });
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The agents of this session could not be read.");
    expect(note.textContent).toContain("The database is busy.");
    await openTab("Session");
    await openTab("Agents");
    await waitFor(() => expect(agentRows().map(labelOf)).toEqual([{ name: "Bob", model: "llama3:8b" }]));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("seeds that cannot be read are said so in the palette; an agent that cannot be read offers no fields", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    bridge.once("list_all_agent_templates", () => {
      throw BUSY;
    });
    fireEvent.click(screen.getByRole("button", { name: "Add agent" }));
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The agent seeds could not be read.");
    fireEvent.keyDown(screen.getByPlaceholderText("Search agent seeds"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByPlaceholderText("Search agent seeds")).toBeNull());
    bridge.once("get_session_agent", () => {
      throw BUSY;
    });
    await waitFor(() => expect(document.querySelector(`[data-agent-id="7"]`)).not.toBeNull());
    fireEvent.click(document.querySelector(`[data-agent-id="7"]`)!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("The agent could not be read."));
    expect(screen.queryByLabelText("Name")).toBeNull();
  });

  it("an agent without a name shows its model; a saved name shows in the breadcrumb at once and in the list next time", async () => {
    await existingSession(5, [sessionAgent(7, 5, { model: "qwen3:4b" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await waitFor(() => expect(agentRows()).toHaveLength(1));
    expect(labelOf(agentRows()[0])).toEqual({ name: "qwen3:4b", model: undefined });
    await openAgent(7);
    expect(currentCrumb()).toBe("qwen3:4b");
    leave(byLabel("Name"), "Critic");
    await waitFor(() => expect(currentCrumb()).toBe("Critic"));
    fireEvent.click(screen.getByRole("link", { name: "Session agents" }));
    await waitFor(() => expect(agentRows()).toHaveLength(1));
    await waitFor(() => expect(labelOf(agentRows()[0])).toEqual({ name: "Critic", model: "qwen3:4b" }));
  });

  it.each([
    ["Name", "name", "Bob", "Critic"],
    ["Model", "model", "llama3:8b", "qwen3:4b"],
    ["System prompt", "systemPrompt", "p", "  be brief "],
  ])("leaving %s sends that one field as typed, every time, and keeps the text", async (label, key, stored, text) => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob", systemPrompt: "p" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    leave(byLabel(label));
    await flush();
    leave(byLabel(label), text);
    await flush();
    leave(byLabel(label));
    await flush();
    expect(bridge.callsOf("update_session_agent").map((c) => c.args)).toEqual([
      { id: 7, updateInfo: { [key]: stored } },
      { id: 7, updateInfo: { [key]: text } },
      { id: 7, updateInfo: { [key]: text } },
    ]);
    expect(byLabel(label).value).toBe(text);
  });

  it("a blank model keeps the stored one while the field stays blank", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    leave(byLabel("Model"), "");
    await flush();
    expect(byLabel("Model").value).toBe("");
    expect(agents.get(7)!.model).toBe("llama3:8b");
  });

  it("deleting the open agent returns to the list, which no longer shows it", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" }), sessionAgent(8, 5, { name: "Eve" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    await waitFor(() => expect(agentRows().map(labelOf)).toEqual([{ name: "Eve", model: "llama3:8b" }]));
    expect(bridge.callsOf("delete_session_agent")[0].args).toEqual({ id: 7 });
    expect(screenState.selectedSessionAgent()).toBeUndefined();
  });

  it("asks before deleting an agent that owns turns, counting what goes, and then shows the conversation as stored", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" }), sessionAgent(8, 5, { name: "Eve" })]);
    // The user's prompt, then turns of Eve (8) and Bob (7): Bob's first answer is the 4th of 6.
    let branch = [
      chatRecord(1, { sessionId: 5 }),
      chatRecord(2, { sessionId: 5, role: "system", parentId: 1 }),
      chatRecord(3, { sessionId: 5, role: "assistant", parentId: 2, agentId: 8 }),
      chatRecord(4, { sessionId: 5, role: "system", parentId: 3 }),
      chatRecord(5, { sessionId: 5, role: "assistant", parentId: 4, agentId: 7 }),
      chatRecord(6, { sessionId: 5, role: "system", parentId: 5 }),
    ];
    bridge.on("get_current_branch", () => branch);
    render(() => <Page />);
    await flush();
    await waitFor(() => expect(chat.chats.chatsOf("h2h")).toHaveLength(6));
    await openTab("Agents");
    await openAgent(7);
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Delete Bob?");
    expect(dialog.querySelector("[data-role=delete-impact]")!.textContent).toContain(
      "This also deletes 2 messages of the 6 in this conversation",
    );
    expect(bridge.callsOf("delete_session_agent")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(agents.has(7)).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    await screen.findByRole("dialog");
    branch = branch.slice(0, 4);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screenState.selectedSessionAgent()).toBeUndefined());
    expect(bridge.callsOf("delete_session_agent")).toEqual([{ cmd: "delete_session_agent", args: { id: 7 } }]);
    // The Chat tab holds what is stored, not the deleted turns.
    await waitFor(() => expect(chat.chats.chatsOf("h2h")!.map((c) => c.id)).toEqual([1, 2, 3, 4]));
  });

  it("keeps the confirmation open and says why when the delete fails", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    bridge.on("get_current_branch", () => [chatRecord(1, { sessionId: 5, role: "assistant", agentId: 7 })]);
    bridge.on("delete_session_agent", () => {
      throw 'Database(SqliteError { code: 5, message: "database is locked" })';
    });
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    expect((await screen.findByRole("dialog")).textContent).toContain("This also deletes 1 message of the 1");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() =>
      expect(texts("error")).toEqual(["The agent was not deleted. The database is busy. Try again in a moment."]),
    );
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screenState.selectedSessionAgent()).toBe(7);
  });

  it("asks also when the conversation cannot be read to count", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    bridge.on("get_current_branch", () => {
      throw "PoolTimedOut";
    });
    fireEvent.click(screen.getByRole("button", { name: "Delete agent" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("The conversation could not be read to count the messages.");
    expect(dialog.textContent).toContain("PoolTimedOut");
    expect(bridge.callsOf("delete_session_agent")).toEqual([]);
  });

  it("switching to another session while an agent is open closes the editor and lists that session's agents", async () => {
    await existingSession(6, [sessionAgent(9, 6, { name: "Zed" })]);
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    fireEvent.click(document.querySelector('[data-session-id="6"]')!);
    await waitFor(() => expect(screenState.selectedSessionAgent()).toBeUndefined());
    await waitFor(() => expect(document.querySelector("[data-view=agent-editor]")).toBeNull());
    expect(bridge.callsOf("get_session_agent").at(-1)!.args).toEqual({ id: 7, sessionId: 6 });
    expect(agentRows().map((r) => r.dataset.agentId)).toEqual(["9"]);
  });

  it("a dragged row carries its id as text; dropping it changes nothing", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" }), sessionAgent(8, 5, { name: "Eve" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await waitFor(() => expect(agentRows()).toHaveLength(2));
    const data = new Map<string, string>();
    const dataTransfer = {
      setData: (type: string, value: string) => data.set(type, value),
      getData: (type: string) => data.get(type) ?? "",
      effectAllowed: "none",
      dropEffect: "none",
    };
    const [first, second] = agentRows();
    fireEvent.pointerDown(first.querySelector("[data-part=grip]")!);
    fireEvent.dragStart(first, { dataTransfer });
    expect(data.get("text/plain")).toBe("7");
    expect(dataTransfer.effectAllowed).toBe("move");
    const over = fireEvent.dragOver(second, { dataTransfer });
    expect(over).toBe(false);
    expect(dataTransfer.dropEffect).toBe("move");
    fireEvent.drop(second, { dataTransfer });
    await flush();
    expect(agentRows().map((r) => r.dataset.agentId)).toEqual(["7", "8"]);
    expect(bridge.calls.filter((c) => c.cmd.includes("agent") && c.cmd !== "list_all_agents")).toEqual([]);
  });
});

describe("session system prompt", () => {
  it.each([
    ["empty", "", ""],
    ["with text", "  Be fair.  ", "Be fair."],
  ])(
    "leaving the text area %s without a session creates New Chat, stores the text and shows what is stored",
    async (_, typed, shown) => {
      render(() => <Page />);
      await flush();
      await openTab("Session");
      leave(byLabel("System prompt"), typed);
      await waitFor(() => expect(bridge.callsOf("get_session_system_prompt")).toHaveLength(1));
      await flush();
      expect(bridge.callsOf("create_session")[0].args).toEqual({
        currentModel: "qwen3:4b",
        title: "New Chat",
        mode: "h2h",
      });
      expect(bridge.callsOf("set_session_system_prompt").map((c) => c.args)).toEqual([{ sessionId: 10, value: typed }]);
      expect(bridge.calls.map((c) => c.cmd).filter((c) => c.includes("system_prompt"))).toEqual([
        "set_session_system_prompt",
        "get_session_system_prompt",
      ]);
      expect(prompts.get(10)).toBe(shown || undefined);
      expect(byLabel("System prompt").value).toBe(shown);
      expect(tabNames()).toEqual(["Chat", "Agents", "Session"]);
    },
  );

  it("shows the stored prompt, saves on every blur and shows the stored text after", async () => {
    await existingSession(5, []);
    prompts.set(5, "Debate politely.");
    render(() => <Page />);
    await flush();
    await openTab("Session");
    await waitFor(() => expect(byLabel("System prompt").value).toBe("Debate politely."));
    leave(byLabel("System prompt"));
    await flush();
    leave(byLabel("System prompt"), "  Be short.  ");
    await waitFor(() => expect(byLabel("System prompt").value).toBe("Be short."));
    expect(bridge.callsOf("set_session_system_prompt").map((c) => c.args)).toEqual([
      { sessionId: 5, value: "Debate politely." },
      { sessionId: 5, value: "  Be short.  " },
    ]);
    expect(bridge.callsOf("create_session")).toEqual([]);
  });

  it("a failed save keeps the typed text and says why; Retry stores that text for that session", async () => {
    sessions.push(sessionRecord(6, { mode: "h2h", title: "H2H 6" }));
    await existingSession(5, []);
    render(() => <Page />);
    await flush();
    await openTab("Session");
    bridge.once("set_session_system_prompt", () => {
      throw BUSY;
    });
    leave(await waitFor(() => byLabel("System prompt")), "typed");
    await flush();
    expect(byLabel("System prompt").value).toBe("typed");
    const said = "The system prompt was not saved. The database is busy. Try again in a moment.";
    expect(texts("error").at(-1)).toBe(said);
    // Another session is shown meanwhile: the text goes where it was typed.
    await chat.sessions.selectSession(6, "h2h");
    await flush();
    pressAction(said, "Retry");
    await flush();
    expect(bridge.callsOf("set_session_system_prompt").at(-1)!.args).toEqual({ sessionId: 5, value: "typed" });
    expect(prompts.get(5)).toBe("typed");
    expect(prompts.has(6)).toBe(false);
  });

  it("a session prompt that cannot be read says so and offers no field to save over it", async () => {
    await existingSession(5, []);
    bridge.on("get_session_system_prompt", () => {
      throw BUSY;
    });
    render(() => <Page />);
    await flush();
    await openTab("Session");
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The system prompt could not be read.");
    expect(screen.queryByLabelText("System prompt")).toBeNull();
    expect(bridge.callsOf("set_session_system_prompt")).toEqual([]);
  });

  it("a failed save of an agent's field says why", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    await openTab("Agents");
    await openAgent(7);
    bridge.once("update_session_agent", () => {
      throw BUSY;
    });
    leave(byLabel("Name"), "Critic");
    await flush();
    expect(byLabel("Name").value).toBe("Critic");
    expect(texts("error").at(-1)).toBe("The agent was not saved. The database is busy. Try again in a moment.");
  });
});

describe("chat", () => {
  it("an empty prompt starts a run of turns in mode h2h, shown as system blocks and answers, until Stop", async () => {
    await existingSession(5, [sessionAgent(7, 5, { name: "Ann" }), sessionAgent(8, 5, { name: "Bob" })]);
    render(() => <Page />);
    await flush();
    const send = await waitFor(() => {
      const button = screen.getByLabelText("Send prompt") as HTMLButtonElement;
      expect(button.disabled).toBe(false);
      return button;
    });
    bridge.hold("submit_user_prompt");
    fireEvent.click(send);
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    const call = bridge.callsOf("submit_user_prompt")[0];
    expect(call.args).toMatchObject({ sessionId: 5, mode: "h2h", parentId: null });
    expect((call.args.prompt as { text: string }).text).toBe("");
    const ref = call.args.onStream as string;
    bridge.send(ref, { type: "systemPrompt", id: 1, text: "Ann is talking" });
    bridge.send(ref, { type: "responseInfo", id: 2 });
    bridge.send(ref, { type: "text", chunk: "Hello Bob" });
    bridge.send(ref, { type: "done" });
    bridge.send(ref, { type: "systemPrompt", id: 3, text: "Bob is talking" });
    bridge.send(ref, { type: "responseInfo", id: 4 });
    await waitFor(() => expect(screen.getByText("Hello Bob")).toBeTruthy());
    expect(screen.getAllByText("System prompt").length).toBeGreaterThanOrEqual(2);
    // The session's row in the list says that it is generating.
    expect(document.querySelector('[data-session-id="5"] [data-part="generating"]')).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Stop generation"));
    await flush();
    // The run's own answer is stopped, not every generation.
    expect(bridge.emitted).toEqual([{ event: "cancel-gen/4", payload: undefined }]);
  });
});
