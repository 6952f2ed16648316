import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { localModel } from "~/test/models";

const toasts = vi.hoisted(() => ({ error: [] as string[], warning: [] as string[] }));

type Models = typeof import("./models");
type Pull = typeof import("./pull");

let bridge: FakeBridge;
let m: Models;
let p: Pull;

beforeEach(async () => {
  delete (globalThis as { Solid$$?: boolean }).Solid$$;
  vi.resetModules();
  toasts.error.length = 0;
  toasts.warning.length = 0;
  bridge = installFakeBridge();
  m = await import("./models");
  p = await import("./pull");
  // The stores' notices, as the freshly loaded notifier passes them on.
  (await import("~/lib/notify")).setNotifier({
    error: (t) => toasts.error.push(t),
    warning: (t) => toasts.warning.push(t),
  });
  bridge.on("list_local_models", () => ({ models: [localModel("llama3:latest")] }));
  bridge.on("list_running_models", () => ({ models: [] }));
  bridge.on("get_default_model", () => null);
});

/** Starts a pull whose call stays open; returns the channel reference and the call's handle. */
function start(name: string) {
  const call = bridge.hold("pull_model");
  const done = p.startPullModel(name);
  const args = bridge.callsOf("pull_model").at(-1)!.args as { model: string; onPull: string };
  return { ref: args.onPull, call, done, args };
}

describe("startPullModel", () => {
  it("records a starting entry, then each channel message replaces it", async () => {
    const { ref, args } = start("qwen3:4b");
    expect(args.model).toBe("qwen3:4b");
    expect(m.downloadEntry("qwen3:4b")).toEqual({ id: "qwen3:4b", type: "inProgress", message: "Starting pulling..." });
    bridge.send(ref, { type: "inProgress", id: "pull", message: "pulling abc", total: 100, completed: 40 });
    expect(m.downloadEntry("qwen3:4b")).toEqual({
      type: "inProgress",
      id: "pull",
      message: "pulling abc",
      total: 100,
      completed: 40,
    });
  });

  it("on success removes the entry, reloads the models and selects the name as started", async () => {
    const { ref, call, done } = start("llama3");
    bridge.send(ref, { type: "inProgress", id: "pull", message: "success", total: null, completed: null });
    bridge.send(ref, { type: "success", id: "pull" });
    call.resolve(null);
    await done;
    expect(m.downloadInfo().has("llama3")).toBe(false);
    expect(m.selectedModel()).toBe("llama3");
    await vi.waitFor(() => expect(m.modelsStore.status).toBe("fetched"));
    expect(bridge.callsOf("list_local_models")).toHaveLength(1);
  });

  it.each([
    ["failure", { type: "failure", id: "pull", message: "pull model manifest: file does not exist" }],
    ["canceled", { type: "canceled", id: "pull", message: "Canceled by user" }],
  ])("keeps a %s entry with its message", async (_, message) => {
    const { ref } = start("x:1b");
    bridge.send(ref, message);
    expect(m.downloadEntry("x:1b")).toEqual(message);
    expect(m.selectedModel()).toBeNull();
  });

  it("ignores a late message after the final one", async () => {
    const { ref } = start("x:1b");
    bridge.send(ref, { type: "success", id: "pull" });
    bridge.send(ref, { type: "canceled", id: "pull", message: "Canceled by user" });
    expect(m.downloadInfo().size).toBe(0);
  });

  it("turns a rejected call into a failure entry with the back end's text", async () => {
    const { call, done } = start("x:1b");
    call.reject(
      "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/pull. Is the Ollama server running?",
    );
    await done;
    expect(m.downloadEntry("x:1b")).toEqual({
      id: "x:1b",
      type: "failure",
      message:
        "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/pull. Is the Ollama server running?",
    });
  });

  it("refuses an exact local name and a name that has any entry, comparing names exactly", async () => {
    await m.loadModels();
    await p.startPullModel("llama3:latest");
    expect(toasts.error).toEqual(["Model already downloaded"]);
    const { ref } = start("llama3");
    bridge.send(ref, { type: "failure", id: "pull", message: "no" });
    await p.startPullModel("llama3");
    await flush();
    expect(toasts.warning).toEqual(["Model already downloading"]);
    expect(bridge.callsOf("pull_model")).toHaveLength(1);
  });
});
