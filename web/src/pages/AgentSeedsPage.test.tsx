import { fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { PLACEHOLDER_TEXT } from "~/components/PlaceholderTitle";
import { AgentSeedContext, createAgentSeedStore, type AgentSeedStore } from "~/stores/agentSeeds";
import { loadModels } from "~/stores/models";
import { template } from "~/test/agents";
import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { localModel } from "~/test/models";
import { clearToasts, pressAction, shown } from "~/test/toasts";
import AgentSeedsPage from "./AgentSeedsPage";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

type Seed = ReturnType<typeof template>;

let bridge: FakeBridge;
/** The back end's templates, kept by id as the commands change them. */
let stored: Map<number, Seed>;

async function useModels(names: string[], defaultModel: string | null = null) {
  bridge.on("list_local_models", () => ({ models: names.map((n) => localModel(n)) }));
  bridge.on("list_running_models", () => ({ models: [] }));
  bridge.on("get_default_model", () => defaultModel);
  await loadModels();
}

/** A back end that keeps templates the way the real commands do. */
function scriptTemplates(seeds: Seed[]) {
  stored = new Map(seeds.map((s) => [s.id, { ...s }]));
  let nextId = Math.max(0, ...seeds.map((s) => s.id)) + 1;
  bridge.on("list_all_agent_templates", () => [...stored.values()].map(({ id, name, model }) => ({ id, name, model })));
  bridge.on("get_agent_template", (args) => stored.get(args.id as number) ?? null);
  bridge.on("add_agent_template", (args) => {
    const seed = template(nextId++, { model: args.model });
    stored.set(seed.id, seed);
    return seed;
  });
  bridge.on("update_agent_template", (args) => {
    const seed = stored.get(args.id as number);
    if (!seed) return null;
    const trim = (v: unknown) => (typeof v === "string" ? v.trim() : undefined);
    const name = trim(args.name);
    const model = trim(args.model);
    const prompt = trim(args.systemPrompt);
    const next: Seed = { ...seed };
    if (name !== undefined) next.name = (name || null) as null;
    if (model) next.model = model;
    if (prompt !== undefined) next.systemPrompt = (prompt || null) as null;
    stored.set(seed.id, next);
    return next;
  });
  bridge.on("delete_agent_template", (args) => (stored.delete(args.id as number) ? args.id : null));
}

const BUSY = 'Database(SqliteError { code: 5, message: "database is locked" })';

let agentSeedStore: AgentSeedStore;

beforeEach(async () => {
  clearToasts();
  bridge = installFakeBridge();
  agentSeedStore = createAgentSeedStore();
  await useModels(["llama3:8b", "qwen3:4b"], "qwen3:4b");
  bridge.calls.length = 0;
});

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-seed-id]")];
const row = (id: number) => document.querySelector<HTMLElement>(`[data-seed-id="${id}"]`)!;
const labelOf = (el: Element) => ({
  name: el.querySelector("[data-part=display-name]")?.textContent,
  model: el.querySelector("[data-part=display-model]")?.textContent ?? undefined,
});
const field = (name: string) =>
  document.querySelector<HTMLInputElement | HTMLTextAreaElement>(
    `[data-pane=seed-editor] input[name="${name}"], [data-pane=seed-editor] textarea[name="${name}"]`,
  )!;
const editor = () => document.querySelector<HTMLElement>("[data-pane=seed-editor]")!;

function typeAndLeave(input: HTMLInputElement | HTMLTextAreaElement, text?: string): void {
  fireEvent.focus(input);
  if (text !== undefined) fireEvent.input(input, { target: { value: text } });
  fireEvent.blur(input);
}

async function openPage() {
  const result = render(() => (
    <AgentSeedContext.Provider value={agentSeedStore}>
      <AgentSeedsPage />
    </AgentSeedContext.Provider>
  ));
  await flush();
  return result;
}

async function showSeed(id: number) {
  fireEvent.click(row(id));
  await waitFor(() => expect(editor().querySelector("[data-mode]")).not.toBeNull());
}

async function startEditing() {
  fireEvent.click(within(editor()).getByRole("button", { name: "Edit" }));
  await waitFor(() => expect(field("name")).toBeTruthy());
}

async function openMenuAndDelete(id: number) {
  const trigger = within(row(id)).getByRole("button", { name: "Seed options" });
  if (trigger.getAttribute("aria-expanded") !== "true") {
    fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0, pointerId: 1 });
    fireEvent.click(trigger);
  }
  const item = await screen.findByRole("menuitem", { name: "Delete" });
  fireEvent.pointerDown(item, { pointerType: "mouse", button: 0, pointerId: 1 });
  fireEvent.pointerUp(item, { pointerType: "mouse", button: 0, pointerId: 1 });
  fireEvent.click(item);
  await flush();
}

describe("seed list", () => {
  it("an empty list shows only the header with its New agent button", async () => {
    scriptTemplates([]);
    await openPage();
    expect(screen.getByText("Agent Seeds")).toBeTruthy();
    expect(screen.getByRole("button", { name: "New agent" })).toBeTruthy();
    expect(rows()).toEqual([]);
    expect(bridge.callsOf("list_all_agent_templates")).toHaveLength(1);
    expect(screen.getByText(PLACEHOLDER_TEXT)).toBeTruthy();
  });

  it("labels rows by name and model, or by model alone", async () => {
    scriptTemplates([template(1), template(2, { name: "Critic", model: "qwen3:4b" }), template(3, { name: "" })]);
    await openPage();
    expect(rows().map(labelOf)).toEqual([
      { name: "llama3:8b", model: undefined },
      { name: "Critic", model: "qwen3:4b" },
      { name: "", model: undefined },
    ]);
  });

  it("a failing reload says why in an error toast and keeps the rows", async () => {
    scriptTemplates([template(1)]);
    const first = await openPage();
    first.unmount();
    bridge.on("list_all_agent_templates", () => {
      throw 'Database(SqliteError { code: 5, message: "database is locked" })';
    });
    await openPage();
    expect(shown).toEqual([
      {
        kind: "error",
        text: "The agent seeds could not be read. The database is busy. Try again in a moment.",
        details: 'Database(SqliteError { code: 5, message: "database is locked" })',
      },
    ]);
    expect(rows()).toHaveLength(1);
  });

  it("New agent without a resolving model warns and changes nothing", async () => {
    await useModels([]);
    scriptTemplates([template(1)]);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "New agent" }));
    await flush();
    expect(shown).toEqual([{ kind: "warning", text: "No model selected." }]);
    expect(bridge.callsOf("add_agent_template")).toEqual([]);
    expect(rows()).toHaveLength(1);
  });

  it("New agent adds a seed with the resolved model and selects it", async () => {
    scriptTemplates([template(1)]);
    await openPage();
    await showSeed(1);
    fireEvent.click(screen.getByRole("button", { name: "New agent" }));
    await waitFor(() => expect(agentSeedStore.selectedSeedId).toBe(2));
    expect(bridge.callsOf("add_agent_template")[0].args).toEqual({ model: "qwen3:4b" });
    expect(rows().map(labelOf).at(-1)).toEqual({ name: "qwen3:4b", model: undefined });
    await waitFor(() => expect(row(2).getAttribute("aria-selected")).toBe("true"));
    await waitFor(() => expect(within(editor()).getByRole("heading", { level: 2 }).textContent).toBe("qwen3:4b"));
    expect(within(editor()).getByText("(Empty)")).toBeTruthy();
  });

  it("a click outside the rows clears the selection", async () => {
    scriptTemplates([template(1)]);
    await openPage();
    await showSeed(1);
    fireEvent.click(document.querySelector("[data-pane=seed-list]")!);
    await flush();
    expect(agentSeedStore.selectedSeedId).toBeUndefined();
    expect(screen.getByText(PLACEHOLDER_TEXT)).toBeTruthy();
  });

  it("opening a row's menu selects that row", async () => {
    scriptTemplates([template(1, { name: "a" }), template(2, { name: "b" })]);
    await openPage();
    await showSeed(2);
    const trigger = within(row(1)).getByRole("button", { name: "Seed options" });
    fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0, pointerId: 1 });
    await screen.findByRole("menuitem", { name: "Delete" });
    expect(agentSeedStore.selectedSeedId).toBe(1);
  });

  it("Delete asks nothing; a null answer keeps the row and selection, a success clears them", async () => {
    scriptTemplates([template(1, { name: "a" }), template(2, { name: "b" })]);
    await openPage();
    await showSeed(2);
    bridge.once("delete_agent_template", () => null);
    await openMenuAndDelete(2);
    expect(bridge.callsOf("delete_agent_template")).toEqual([{ cmd: "delete_agent_template", args: { id: 2 } }]);
    expect(rows()).toHaveLength(2);
    expect(agentSeedStore.selectedSeedId).toBe(2);

    await openMenuAndDelete(2);
    await waitFor(() => expect(rows().map((r) => r.dataset.seedId)).toEqual(["1"]));
    expect(agentSeedStore.selectedSeedId).toBeUndefined();
    expect(screen.getByText(PLACEHOLDER_TEXT)).toBeTruthy();
  });
});

describe("seed editor", () => {
  it("view mode shows the stored name, model and system prompt with its line breaks", async () => {
    scriptTemplates([template(1, { name: "Critic", systemPrompt: "one\ntwo" })]);
    await openPage();
    await showSeed(1);
    expect(labelOf(editor())).toEqual({ name: "Critic", model: "llama3:8b" });
    expect(editor().querySelector("[data-part=system-prompt]")!.textContent).toBe("one\ntwo");
    expect(bridge.callsOf("get_agent_template")).toEqual([{ cmd: "get_agent_template", args: { id: 1 } }]);
  });

  it("a seed that reads as none leaves the pane empty", async () => {
    scriptTemplates([template(1)]);
    await openPage();
    stored.clear();
    fireEvent.click(row(1));
    await waitFor(() => expect(editor().textContent).toBe(""));
  });

  it.each([
    ["name", "name", "a", "Critic"],
    ["model", "model", "llama3:8b", "qwen3:4b"],
    ["system-prompt", "systemPrompt", "p", " be brief "],
  ])(
    "leaving the %s field sends that one field as typed and reads the seed again, every time",
    async (fieldName, key, stored, text) => {
      scriptTemplates([template(1, { name: "a", systemPrompt: "p" })]);
      await openPage();
      await showSeed(1);
      await startEditing();
      bridge.calls.length = 0;
      typeAndLeave(field(fieldName));
      await flush();
      typeAndLeave(field(fieldName), text);
      await flush();
      typeAndLeave(field(fieldName));
      await flush();
      const update = (value: string) => ({ cmd: "update_agent_template", args: { id: 1, [key]: value } });
      const read = { cmd: "get_agent_template", args: { id: 1 } };
      expect(bridge.calls).toEqual([update(stored), read, update(text), read, update(text), read]);
      expect(field(fieldName).value).toBe(text);
    },
  );

  it.each(["Retry", "Done"])(
    "a save the database refuses says so and opens the form again with the text; %s sends it again",
    async (how) => {
      scriptTemplates([template(1, { name: "a" })]);
      await openPage();
      await showSeed(1);
      await startEditing();
      bridge.once("update_agent_template", () => {
        throw BUSY;
      });
      typeAndLeave(field("name"), "Critic");
      // The form is closed meanwhile, as Done right after the field does.
      fireEvent.click(screen.getByRole("button", { name: "Done" }));
      const said = "The agent seed was not saved. The database is busy. Try again in a moment.";
      await waitFor(() => expect(shown).toHaveLength(1));
      expect(shown[0].text).toBe(said);
      expect(stored.get(1)!.name).toBe("a");
      await waitFor(() => expect(field("name").value).toBe("Critic"));
      if (how === "Retry") pressAction(said, "Retry");
      fireEvent.click(screen.getByRole("button", { name: "Done" }));
      await waitFor(() => expect(labelOf(editor())).toEqual({ name: "Critic", model: "llama3:8b" }));
      expect(stored.get(1)!.name).toBe("Critic");
      // Nothing is left to send: the next Done sends nothing more.
      const sent = bridge.callsOf("update_agent_template").length;
      await startEditing();
      expect(field("name").value).toBe("Critic");
      fireEvent.click(screen.getByRole("button", { name: "Done" }));
      await flush();
      expect(bridge.callsOf("update_agent_template")).toHaveLength(sent);
    },
  );

  it.each([
    ["creating", "add_agent_template", "The agent seed was not created."],
    ["deleting", "delete_agent_template", "The agent seed was not deleted."],
    ["reading", "get_agent_template", "The agent seed could not be read."],
  ])("a failure %s a seed says why and changes nothing", async (_, command, lead) => {
    scriptTemplates([template(1, { name: "a" })]);
    await openPage();
    bridge.once(command, () => {
      throw BUSY;
    });
    if (command === "add_agent_template") fireEvent.click(screen.getByRole("button", { name: "New agent" }));
    else if (command === "delete_agent_template") await openMenuAndDelete(1);
    else fireEvent.click(row(1));
    await waitFor(() =>
      expect(shown.map((t) => t.text)).toEqual([`${lead} The database is busy. Try again in a moment.`]),
    );
    expect(rows().map((r) => r.dataset.seedId)).toEqual(["1"]);
    expect(stored.get(1)!.name).toBe("a");
  });

  it("labels the edit form's fields", async () => {
    scriptTemplates([template(1, { name: "a" })]);
    await openPage();
    await showSeed(1);
    await startEditing();
    expect(screen.getByLabelText("Name")).toBe(field("name"));
    expect(screen.getByLabelText("Model")).toBe(field("model"));
    expect(screen.getByLabelText("System prompt")).toBe(field("system-prompt"));
  });

  it("a saved name shows in the row at once; a blank name turns the label back to the model", async () => {
    scriptTemplates([template(1)]);
    await openPage();
    await showSeed(1);
    await startEditing();
    typeAndLeave(field("name"), "Critic");
    await waitFor(() => expect(labelOf(row(1))).toEqual({ name: "Critic", model: "llama3:8b" }));
    expect(bridge.callsOf("list_all_agent_templates")).toHaveLength(1);
    typeAndLeave(field("name"), "   ");
    await waitFor(() => expect(labelOf(row(1))).toEqual({ name: "llama3:8b", model: undefined }));
    expect(field("name").value).toBe("   ");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(labelOf(editor())).toEqual({ name: "llama3:8b", model: undefined }));
  });

  it("a blank model keeps the stored model; a blank prompt shows (Empty) after Done", async () => {
    scriptTemplates([template(1, { name: "a", systemPrompt: "p" })]);
    await openPage();
    await showSeed(1);
    await startEditing();
    typeAndLeave(field("model"), "");
    typeAndLeave(field("system-prompt"), "");
    await flush();
    expect(field("model").value).toBe("");
    expect(labelOf(row(1))).toEqual({ name: "a", model: "llama3:8b" });
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(within(editor()).getByText("(Empty)")).toBeTruthy());
    expect(labelOf(editor())).toEqual({ name: "a", model: "llama3:8b" });
  });

  it("selecting another seed keeps the form open with that seed's values, and saves go to it", async () => {
    scriptTemplates([template(1, { name: "a", systemPrompt: "p1" }), template(2, { name: "b", model: "qwen3:4b" })]);
    await openPage();
    await showSeed(1);
    await startEditing();
    fireEvent.input(field("name"), { target: { value: "typed" } });
    fireEvent.click(row(2));
    await waitFor(() => expect(field("name").value).toBe("b"));
    expect(field("model").value).toBe("qwen3:4b");
    expect(field("system-prompt").value).toBe("");
    bridge.calls.length = 0;
    typeAndLeave(field("system-prompt"), "new");
    await flush();
    expect(bridge.calls[0]).toEqual({ cmd: "update_agent_template", args: { id: 2, systemPrompt: "new" } });
  });

  it("leaving the screen and coming back shows the same seed, read again, in view mode", async () => {
    scriptTemplates([template(1, { name: "a" })]);
    const [shown, setShown] = createSignal(true);
    render(() => (
      <AgentSeedContext.Provider value={agentSeedStore}>
        <Show when={shown()}>
          <AgentSeedsPage />
        </Show>
      </AgentSeedContext.Provider>
    ));
    await flush();
    await showSeed(1);
    await startEditing();
    setShown(false);
    bridge.calls.length = 0;
    setShown(true);
    await waitFor(() => expect(editor().querySelector("[data-mode=view]")).not.toBeNull());
    expect(bridge.callsOf("get_agent_template")).toEqual([{ cmd: "get_agent_template", args: { id: 1 } }]);
    expect(bridge.callsOf("list_all_agent_templates")).toHaveLength(1);
    expect(row(1).getAttribute("aria-selected")).toBe("true");
  });
});
