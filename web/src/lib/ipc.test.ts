import { Channel, emit, invoke, listen } from "./ipc";
import { installFakeBridge, type FakeBridge } from "~/test/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe("invoke", () => {
  it("sends the command with its arguments, leaving out those without a value", async () => {
    bridge.on("submit_user_prompt", () => ({ id: 3 }));
    const result = await invoke<{ id: number }>("submit_user_prompt", {
      sessionId: 1,
      parentId: null,
      model: undefined,
      prompt: { text: "hi", imagePaths: undefined },
    });
    expect(result).toEqual({ id: 3 });
    expect(bridge.calls).toEqual([
      { cmd: "submit_user_prompt", args: { sessionId: 1, parentId: null, prompt: { text: "hi" } } },
    ]);
  });

  it.each([
    ["a plain string", "Not exists", "Not exists"],
    ["an Error", new Error("boom"), "boom"],
    ["another value", 42, "42"],
  ])("rejects with the plain error text when the bridge rejects with %s", async (_, failure, text) => {
    bridge.on("get_session", () => {
      throw failure;
    });
    await expect(invoke("get_session", { id: 1 })).rejects.toBe(text);
  });

  it("rejects with a text, not a throw, when the bridge is missing", async () => {
    delete window.__CORVALA__;
    const call = invoke("get_settings");
    await expect(call).rejects.toBeTypeOf("string");
  });

  it("passes plug-in commands by their full name", async () => {
    bridge.on("plugin:process|restart", () => null);
    await invoke("plugin:process|restart");
    expect(bridge.calls[0]).toEqual({ cmd: "plugin:process|restart", args: {} });
  });
});

describe("Channel", () => {
  it("becomes its reference text wherever it is passed, and delivers messages in order", async () => {
    bridge.on("pull_model", () => null);
    const channel = new Channel<{ type: string; n: number }>();
    const seen: number[] = [];
    channel.onmessage = (m) => seen.push(m.n);
    await invoke("pull_model", { name: "llama3", onPull: channel, nested: { again: [channel] } });

    const args = bridge.calls[0].args as { onPull: string; nested: { again: string[] } };
    expect(args.onPull).toMatch(/^__CHANNEL__:\d+$/);
    expect(args.nested.again[0]).toBe(args.onPull);
    expect(bridge.channels.size).toBe(1);

    for (let n = 1; n <= 3; n++) bridge.send(args.onPull, { type: "inProgress", n });
    expect(seen).toEqual([1, 2, 3]);
  });

  it("reaches the handler set after the call was made", async () => {
    bridge.on("regenerate_response", () => null);
    const channel = new Channel<string>();
    await invoke("regenerate_response", { onStream: channel });
    const got: string[] = [];
    channel.onmessage = (m) => got.push(m);
    bridge.send(bridge.calls[0].args.onStream as string, "late");
    expect(got).toEqual(["late"]);
  });
});

describe("events", () => {
  it("emits without a payload when none is given", async () => {
    await emit("cancel-gen");
    await emit("x", { a: 1 });
    expect(bridge.emitted).toEqual([
      { event: "cancel-gen", payload: undefined },
      { event: "x", payload: { a: 1 } },
    ]);
  });

  it("rejects an emit with the bridge's text", async () => {
    bridge.emitFailure = "denied";
    await expect(emit("cancel-pull/x")).rejects.toBe("denied");
  });

  it("listens until the returned function is called, which stops it once", async () => {
    const got: unknown[] = [];
    const unlisten = await listen<string[]>("drop", (e) => got.push(e.payload));
    bridge.fire("drop", ["/a.png"]);
    unlisten();
    unlisten();
    bridge.fire("drop", ["/b.png"]);
    expect(got).toEqual([["/a.png"]]);
    expect(bridge.unlistened).toHaveLength(1);
    expect(bridge.unlistened[0].event).toBe("drop");
  });
});
