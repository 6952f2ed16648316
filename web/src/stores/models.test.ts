import { installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { FACTS, loadedModel, localModel } from "~/test/models";

const toasts = vi.hoisted(() => ({
  error: [] as string[],
  warning: [] as string[],
  warningDetails: [] as (string | undefined)[],
}));

type ModelsModule = typeof import("./models");

let bridge: FakeBridge;
let m: ModelsModule;

beforeEach(async () => {
  delete (globalThis as { Solid$$?: boolean }).Solid$$;
  vi.resetModules();
  toasts.error.length = 0;
  toasts.warning.length = 0;
  toasts.warningDetails.length = 0;
  bridge = installFakeBridge();
  m = await import("./models");
  // The store's notices, as the freshly loaded notifier passes them on.
  (await import("~/lib/notify")).setNotifier({
    error: (t) => toasts.error.push(t),
    warning: (t, details) => {
      toasts.warning.push(t);
      toasts.warningDetails.push(details);
    },
  });
});

function scriptServer(local: unknown[], running: unknown[], def: string | null): void {
  bridge.on("list_local_models", () => ({ models: local }));
  bridge.on("list_running_models", () => ({ models: running }));
  bridge.on("get_default_model", () => def);
}

describe("ModelsStore", () => {
  it("starts empty and unfetched, then loads the three lists in order", async () => {
    expect(m.modelsStore).toEqual({ modelList: [], defaultModel: null, activeModels: [], status: "unfetched" });
    scriptServer([localModel("llama3:8b", { model: "dropped" })], [loadedModel("llama3:8b")], "llama3:8b");
    const loading = m.loadModels();
    expect(m.modelsStore.status).toBe("fetching");
    await loading;
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["list_local_models", "list_running_models", "get_default_model"]);
    expect(m.modelsStore.status).toBe("fetched");
    expect(m.modelsStore.defaultModel).toBe("llama3:8b");
    const [model] = m.modelsStore.modelList;
    expect(Object.keys(model)).toEqual(["name", "modified_at", "size", "digest", "details"]);
    expect(model.modified_at).toEqual(new Date("2024-05-01T08:00:00.500Z"));
    const [active] = m.modelsStore.activeModels;
    expect(Object.keys(active)).toEqual(["name", "size", "details", "expires_at", "size_vram"]);
    expect(toasts.error).toEqual([]);
  });

  it.each([
    ["parent_model null", { ...FACTS, parent_model: null }],
    [
      "parent_model and families left out",
      { format: "gguf", family: "llama", parameter_size: "8B", quantization_level: "Q4_0" },
    ],
  ])("accepts a model whose details have %s", async (_, details) => {
    scriptServer([localModel("ok"), localModel("odd", { details })], [loadedModel("odd", { details })], null);
    await m.loadModels();
    expect(m.modelsStore.status).toBe("fetched");
    expect(m.modelsStore.modelList.map((x) => x.name)).toEqual(["ok", "odd"]);
    expect(m.modelsStore.activeModels.map((x) => x.name)).toEqual(["odd"]);
    expect(toasts.error).toEqual([]);
    expect(toasts.warning).toEqual([]);
  });

  it.each([
    ["a date that does not parse", localModel("bad", { modified_at: "yesterday" })],
    ["a fractional size", localModel("bad", { size: 1.5 })],
    ["no details", localModel("bad", { details: null })],
  ])("leaves out only a record with %s, naming it in a warning", async (_, bad) => {
    scriptServer([localModel("ok"), bad, localModel("also")], [], "ok");
    await m.loadModels();
    expect(m.modelsStore.status).toBe("fetched");
    expect(m.modelsStore.modelList.map((x) => x.name)).toEqual(["ok", "also"]);
    expect(m.modelsStore.defaultModel).toBe("ok");
    expect(toasts.error).toEqual([]);
    expect(toasts.warning).toEqual(["One model record could not be read and is not listed."]);
    expect(toasts.warningDetails[0]).toMatch(/^bad: /);
  });

  it("fails the whole load when the list itself does not match", async () => {
    bridge.on("list_local_models", () => ({ items: [] }));
    await m.loadModels();
    expect(m.modelsStore.status).toBe("error");
    expect(toasts.error).toHaveLength(1);
    expect(bridge.callsOf("list_running_models")).toEqual([]);
  });

  it("keeps the list when the running models cannot be read: their state becomes unknown", async () => {
    scriptServer([localModel("a")], [loadedModel("a")], "a");
    await m.loadModels();
    expect(m.runningModelsError()).toBeNull();
    bridge.on("list_running_models", () => {
      throw "ErrorStatus(502)";
    });
    await m.loadModels();
    expect(m.modelsStore.status).toBe("fetched");
    expect(m.modelsStore.modelList.map((x) => x.name)).toEqual(["a"]);
    expect(m.modelsStore.defaultModel).toBe("a");
    expect(m.runningModelsError()).toBe("ErrorStatus(502)");
    expect(toasts.error).toEqual([]);
    bridge.on("list_running_models", () => ({ models: [] }));
    await m.refreshRunningModels();
    expect(m.runningModelsError()).toBeNull();
  });

  it("keeps the new local list when a later step fails, with the back end's text", async () => {
    scriptServer([localModel("a")], [], null);
    bridge.on("get_default_model", () => {
      throw "error returned from database: disk I/O error";
    });
    await m.loadModels();
    expect(m.modelsStore.status).toBe("error");
    expect(m.modelsStore.modelList.map((x) => x.name)).toEqual(["a"]);
    expect(toasts.error).toEqual(["error returned from database: disk I/O error"]);
  });

  it("loads once on first use and not again while a load has run", async () => {
    scriptServer([], [], null);
    m.useModelsStore();
    m.useModelsStore();
    await vi.waitFor(() => expect(m.modelsStore.status).toBe("fetched"));
    m.ensureModelsLoaded();
    expect(bridge.callsOf("list_local_models")).toHaveLength(1);
  });

  it("refreshes running models, passing a failure on and keeping the last list", async () => {
    bridge.on("list_running_models", () => ({ models: [loadedModel("a")] }));
    await m.refreshRunningModels();
    expect(m.modelsStore.activeModels.map((x) => x.name)).toEqual(["a"]);
    bridge.on("list_running_models", () => {
      throw "Failed to connect";
    });
    await expect(m.refreshRunningModels()).rejects.toBe("Failed to connect");
    expect(m.isActiveModel("a")).toBe(true);
  });

  it("stores the default model only when set_default_model succeeds", async () => {
    bridge.on("set_default_model", () => null);
    await m.chooseDefaultModel("qwen3:4b");
    expect(bridge.callsOf("set_default_model")[0].args).toEqual({ newModel: "qwen3:4b" });
    expect(m.modelsStore.defaultModel).toBe("qwen3:4b");
    bridge.on("set_default_model", () => {
      throw "pool timed out";
    });
    await expect(m.chooseDefaultModel("other")).rejects.toBe("pool timed out");
    expect(m.modelsStore.defaultModel).toBe("qwen3:4b");
  });
});

describe("DownloadInfo", () => {
  it("keeps entries in the order they were added, a replaced entry keeping its place", () => {
    m.setDownloadEntry("b", { id: "b", type: "inProgress", message: "Starting pulling..." });
    m.setDownloadEntry("a", { id: "a", type: "inProgress", message: "Starting pulling..." });
    m.setDownloadEntry("b", { id: "pull", type: "failure", message: "boom" });
    expect([...m.downloadInfo().keys()]).toEqual(["b", "a"]);
    expect(m.downloadEntry("b")).toEqual({ id: "pull", type: "failure", message: "boom" });
    m.removeDownloadEntry("b");
    m.setDownloadEntry("b", { id: "b", type: "inProgress", message: "x" });
    expect([...m.downloadInfo().keys()]).toEqual(["a", "b"]);
  });
});

describe("pull cancel event", () => {
  it.each([
    ["team/model.big:7b", "cancel-pull/team/model_big:7b"],
    ["café:1b", "cancel-pull/caf_:1b"],
    ["😀x", "cancel-pull/_x"],
    ["a b+c", "cancel-pull/a_b_c"],
    ["", "cancel-pull/"],
  ])("%s gives %s", (name, event) => {
    expect(m.pullCancelEventName(name)).toBe(event);
  });

  it("adds :latest only to a name without a tag", () => {
    expect(m.withDefaultTag("copy")).toBe("copy:latest");
    expect(m.withDefaultTag("copy:7b")).toBe("copy:7b");
  });
});
