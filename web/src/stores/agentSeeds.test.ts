import { deferred, flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import {
  agentDisplayName,
  AgentTemplateSchema,
  createAgentSeedStore,
  getAgentTemplate,
  type AgentSeedStore,
} from "./agentSeeds";
import { validate } from "~/lib/validate";
import { template } from "~/test/agents";

let bridge: FakeBridge;
let store: AgentSeedStore;

beforeEach(() => {
  bridge = installFakeBridge();
  store = createAgentSeedStore();
});

describe("agentDisplayName", () => {
  it.each([
    ["a name", { name: "Critic", model: "m" }, { displayName: "Critic", displayModel: "m" }],
    ["a null name", { name: null, model: "m" }, { displayName: "m", displayModel: undefined }],
    ["no name key", { model: "m" }, { displayName: "m", displayModel: undefined }],
    ["an empty name", { name: "", model: "m" }, { displayName: "", displayModel: undefined }],
  ])("labels a record with %s", (_, item, expected) => {
    expect(agentDisplayName(item)).toEqual(expected);
  });

  it("gives nothing without a record", () => {
    expect(agentDisplayName(undefined)).toEqual({});
    expect(agentDisplayName(null)).toEqual({});
  });
});

describe("AgentTemplate schema", () => {
  it("trims texts, drops unknown keys and nulls, converts the date", () => {
    const seed = validate(
      AgentTemplateSchema,
      template(4, { name: "  Critic ", model: " m ", systemPrompt: null, extra: 1 }),
    );
    expect(seed).toEqual({ id: 4, name: "Critic", model: "m", dateCreated: new Date("2026-01-02T03:04:05Z") });
    expect(Object.keys(seed)).toEqual(["id", "name", "model", "dateCreated"]);
    expect(validate(AgentTemplateSchema, template(4, { name: "" })).name).toBe("");
  });

  it.each([
    ["a fractional id", template(1.5)],
    ["no model", { id: 1, name: null, dateCreated: "2026-01-02T03:04:05Z" }],
    ["a date that does not parse", template(1, { dateCreated: "yesterday" })],
    ["a numeric name", template(1, { name: 5 })],
  ])("rejects a record with %s", async (_, bad) => {
    bridge.on("get_agent_template", () => bad);
    await expect(getAgentTemplate(1)).rejects.toEqual(expect.any(String));
  });

  it("reads null as no seed", async () => {
    bridge.on("get_agent_template", () => null);
    await expect(getAgentTemplate(9)).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ cmd: "get_agent_template", args: { id: 9 } }]);
  });
});

describe("AgentSeedStore", () => {
  it("reload replaces the rows in the order received, keeping them as received", async () => {
    bridge.on("list_all_agent_templates", () => [
      { id: 3, name: "b", model: "m1" },
      { id: 1, name: null, model: "m2" },
    ]);
    await store.reloadSeeds();
    expect(bridge.calls).toEqual([{ cmd: "list_all_agent_templates", args: {} }]);
    expect(store.seeds).toEqual([
      { id: 3, name: "b", model: "m1" },
      { id: 1, name: null, model: "m2" },
    ]);
    bridge.on("list_all_agent_templates", () => [{ id: 1, name: "x", model: "m2" }]);
    await store.reloadSeeds();
    expect(store.seeds).toEqual([{ id: 1, name: "x", model: "m2" }]);
  });

  it("a failed reload keeps the rows and passes the error on", async () => {
    bridge.on("list_all_agent_templates", () => [{ id: 1, name: null, model: "m" }]);
    await store.reloadSeeds();
    bridge.on("list_all_agent_templates", () => {
      throw "database is locked";
    });
    await expect(store.reloadSeeds()).rejects.toBe("database is locked");
    expect(store.seeds).toEqual([{ id: 1, name: null, model: "m" }]);
  });

  it("add appends the new record and gives its id; a failure or null appends nothing", async () => {
    bridge.on("list_all_agent_templates", () => [{ id: 1, name: null, model: "m" }]);
    await store.reloadSeeds();
    bridge.on("add_agent_template", (args) => template(7, { model: args.model }));
    await expect(store.addSeed("qwen3:4b")).resolves.toBe(7);
    expect(bridge.callsOf("add_agent_template")[0].args).toEqual({ model: "qwen3:4b" });
    expect(store.seeds.map((s) => s.id)).toEqual([1, 7]);
    expect(store.seeds[1].model).toBe("qwen3:4b");

    bridge.on("add_agent_template", () => null);
    await expect(store.addSeed("m")).rejects.toEqual(expect.any(String));
    bridge.on("add_agent_template", () => {
      throw "boom";
    });
    await expect(store.addSeed("m")).rejects.toBe("boom");
    expect(store.seeds.map((s) => s.id)).toEqual([1, 7]);
  });

  it("update sends exactly one field as typed and puts the stored record in the row found by id", async () => {
    bridge.on("list_all_agent_templates", () => [
      { id: 1, name: null, model: "m" },
      { id: 2, name: "keep", model: "k" },
    ]);
    await store.reloadSeeds();
    const pending = deferred<unknown>();
    bridge.once("update_agent_template", () => pending.promise);
    const saving = store.updateSeed(1, { name: "  Critic " });
    // The list changes under the call: the row is found again by id.
    bridge.on("list_all_agent_templates", () => [
      { id: 2, name: "keep", model: "k" },
      { id: 1, name: null, model: "m" },
    ]);
    await store.reloadSeeds();
    pending.resolve(template(1, { name: "Critic", systemPrompt: "be harsh", extra: true }));
    await saving;
    expect(bridge.callsOf("update_agent_template")[0].args).toEqual({ id: 1, name: "  Critic " });
    expect(store.seeds).toEqual([
      { id: 2, name: "keep", model: "k" },
      { id: 1, name: "Critic", model: "llama3:8b" },
    ]);
  });

  it("update of an unknown id sends nothing; a null answer or a failure leaves the row", async () => {
    bridge.on("list_all_agent_templates", () => [{ id: 1, name: "a", model: "m" }]);
    await store.reloadSeeds();
    await expect(store.updateSeed(5, { model: "x" })).resolves.toBeUndefined();
    expect(bridge.callsOf("update_agent_template")).toEqual([]);

    bridge.on("update_agent_template", () => null);
    await expect(store.updateSeed(1, { systemPrompt: "" })).resolves.toBeUndefined();
    bridge.on("update_agent_template", () => template(1, { model: 3 }));
    await expect(store.updateSeed(1, { model: "x" })).rejects.toEqual(expect.any(String));
    expect(store.seeds).toEqual([{ id: 1, name: "a", model: "m" }]);
  });

  it("a name cleared by the back end turns the row back to null", async () => {
    bridge.on("list_all_agent_templates", () => [{ id: 1, name: "a", model: "m" }]);
    await store.reloadSeeds();
    bridge.on("update_agent_template", () => template(1, { name: null, model: "m" }));
    await store.updateSeed(1, { name: " " });
    expect(store.seeds).toEqual([{ id: 1, name: null, model: "m" }]);
    expect(agentDisplayName(store.seeds[0])).toEqual({ displayName: "m", displayModel: undefined });
  });

  it("remove takes the row away only when the back end names the deleted id", async () => {
    bridge.on("list_all_agent_templates", () => [
      { id: 1, name: "a", model: "m" },
      { id: 2, name: "b", model: "m" },
    ]);
    await store.reloadSeeds();
    store.selectSeed(2);

    await store.removeSeed(9);
    expect(bridge.callsOf("delete_agent_template")).toEqual([]);

    bridge.on("delete_agent_template", () => null);
    await store.removeSeed(2);
    expect(store.seeds.map((s) => s.id)).toEqual([1, 2]);
    expect(store.selectedSeedId).toBe(2);

    bridge.on("delete_agent_template", () => {
      throw "locked";
    });
    await expect(store.removeSeed(2)).rejects.toBe("locked");
    expect(store.seeds.map((s) => s.id)).toEqual([1, 2]);

    bridge.on("delete_agent_template", (args) => args.id);
    await store.removeSeed(1);
    expect(store.seeds.map((s) => s.id)).toEqual([2]);
    expect(store.selectedSeedId).toBe(2);
    await store.removeSeed(2);
    expect(bridge.callsOf("delete_agent_template").at(-1)!.args).toEqual({ id: 2 });
    expect(store.seeds).toEqual([]);
    expect(store.selectedSeedId).toBeUndefined();
    await flush();
  });
});
