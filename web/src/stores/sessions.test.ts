import { createRoot } from "solid-js";
import { freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import type { FakeBridge } from "~/test/fakeBridge";
import { filterSessions, listSessions } from "./sessions";

let bridge: FakeBridge;
let chat: FreshChat;

beforeEach(() => {
  chat = freshChatState();
  bridge = chat.bridge;
});

describe("Session records", () => {
  it("trims texts, drops unknown keys, turns null into absent and dates into dates", async () => {
    bridge.on("list_sessions", () => [
      sessionRecord(1, { title: "  Hello  ", currentModel: " llama3:8b ", extra: 1 }),
      sessionRecord(2, { title: null, mode: undefined }),
    ]);
    const [a, b] = await listSessions("normal");
    expect(a).toEqual({
      id: 1,
      profileId: 0,
      title: "Hello",
      dateCreated: new Date("2025-05-01T10:00:00Z"),
      currentModel: "llama3:8b",
      mode: "normal",
    });
    expect("title" in b).toBe(false);
    expect(b.mode).toBe("normal");
  });

  it.each([
    ["a mode in capitals", { mode: "H2H" }],
    ["a null mode", { mode: null }],
    ["an unparsable date", { dateCreated: "yesterday" }],
    ["a missing model", { currentModel: undefined }],
  ])("fails the whole list for %s, leaving the stored list alone", async (_, over) => {
    bridge.on("list_sessions", () => [sessionRecord(1)]);
    await chat.sessions.reloadSessionList("normal");
    bridge.on("list_sessions", () => [sessionRecord(2), sessionRecord(3, over)]);
    await expect(chat.sessions.reloadSessionList("normal")).rejects.toBeTypeOf("string");
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([1]);
  });
});

describe("session store operations", () => {
  it("keeps the modes apart and sends the mode to list_sessions", async () => {
    bridge.on("list_sessions", (args) =>
      args.mode === "h2h" ? [sessionRecord(9, { mode: "h2h" })] : [sessionRecord(1)],
    );
    await chat.sessions.reloadSessionList("normal");
    await chat.sessions.reloadSessionList("h2h");
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([1]);
    expect(chat.sessions.sessionList("h2h")!.map((s) => s.id)).toEqual([9]);
    expect(bridge.callsOf("list_sessions").map((c) => c.args)).toEqual([{ mode: "normal" }, { mode: "h2h" }]);
  });

  it("selects by reading the session again, clears at once, and takes null as none", async () => {
    bridge.on("get_session", (args) => (args.id === 5 ? sessionRecord(5) : null));
    await chat.sessions.selectSession(5, "normal");
    expect(chat.sessions.currentSession("normal")?.id).toBe(5);
    expect(chat.sessions.currentSession("h2h")).toBeUndefined();
    await chat.sessions.selectSession(6, "normal");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
    await chat.sessions.selectSession(5, "normal");
    void chat.sessions.selectSession(undefined, "normal");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
  });

  it("leaves the current session when selection fails", async () => {
    bridge.on("get_session", () => sessionRecord(5));
    await chat.sessions.selectSession(5, "normal");
    bridge.on("get_session", () => {
      throw "DbQuery(locked)";
    });
    await expect(chat.sessions.selectSession(7, "normal")).rejects.toBe("DbQuery(locked)");
    expect(chat.sessions.currentSession("normal")?.id).toBe(5);
  });

  it("puts a created session in front of the list (or as the list) and makes it current", async () => {
    bridge.on("create_session", (args) => sessionRecord(3, { title: args.title, currentModel: args.currentModel }));
    await chat.sessions.createModeSession("normal", "qwen3:4b", "Hi");
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([3]);
    expect(bridge.callsOf("create_session")[0].args).toEqual({ currentModel: "qwen3:4b", title: "Hi", mode: "normal" });

    bridge.on("list_sessions", () => [sessionRecord(1)]);
    await chat.sessions.reloadSessionList("normal");
    bridge.on("create_session", () => sessionRecord(4));
    await chat.sessions.createModeSession("normal", "qwen3:4b", "Again");
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([4, 1]);
    expect(chat.sessions.currentSession("normal")?.id).toBe(4);
  });

  it("refreshes in place, in front, or only returns the record", async () => {
    bridge.on("get_session", (args) => sessionRecord(args.id as number, { title: "fresh" }));
    expect((await chat.sessions.refreshSession(2, "normal"))?.title).toBe("fresh");
    expect(chat.sessions.sessionList("normal")).toBeUndefined();

    bridge.on("list_sessions", () => [sessionRecord(1), sessionRecord(2)]);
    await chat.sessions.reloadSessionList("normal");
    await chat.sessions.refreshSession(2, "normal");
    await chat.sessions.refreshSession(7, "normal");
    expect(chat.sessions.sessionList("normal")!.map((s) => [s.id, s.title])).toEqual([
      [7, "fresh"],
      [1, "Session 1"],
      [2, "fresh"],
    ]);
  });

  it("ignores a refreshed session that is gone or belongs to another mode", async () => {
    bridge.on("list_sessions", () => [sessionRecord(1)]);
    await chat.sessions.reloadSessionList("normal");
    bridge.on("get_session", (args) => (args.id === 1 ? null : sessionRecord(2, { mode: "h2h" })));
    expect(await chat.sessions.refreshSession(1, "normal")).toBeUndefined();
    expect(await chat.sessions.refreshSession(2, "normal")).toBeUndefined();
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([1]);

    bridge.on("get_session", () => sessionRecord(1));
    await chat.sessions.selectSession(1, "normal");
    bridge.on("get_session", () => null);
    await chat.sessions.refreshCurrentSession("normal");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
  });
});

describe("models of a mode", () => {
  it("resolves the session's model, then the pending one, then the default, then the first local model", async () => {
    await useModels(bridge, ["llama3:8b", "mistral", "qwen3:4b"], "mistral");
    expect(chat.sessions.resolveModel("normal")).toBe("mistral");
    chat.sessions.setPendingModel("normal", "qwen3:4b");
    expect(chat.sessions.resolveModel("normal")).toBe("qwen3:4b");
    bridge.on("get_session", () => sessionRecord(1, { currentModel: "llama3:8b" }));
    await chat.sessions.selectSession(1, "normal");
    expect(chat.sessions.resolveModel("normal")).toBe("llama3:8b");

    bridge.on("get_session", () => sessionRecord(1, { currentModel: "gone:1b" }));
    await chat.sessions.selectSession(1, "normal");
    chat.sessions.setPendingModel("normal", "gone:1b");
    expect(chat.sessions.resolveModel("normal")).toBe("mistral");
    await useModels(bridge, ["llama3:8b"], "mistral");
    expect(chat.sessions.resolveModel("normal")).toBe("llama3:8b");
    await useModels(bridge, []);
    expect(chat.sessions.resolveModel("normal")).toBeUndefined();
  });

  it("mirrors the current session's model in PendingModel while the effect runs", async () => {
    await useModels(bridge, ["llama3:8b"]);
    const dispose = createRoot((d) => {
      chat.sessions.syncPendingModel("normal");
      return d;
    });
    expect(chat.sessions.pendingModel("normal")).toBeNull();
    bridge.on("get_session", () => sessionRecord(1, { currentModel: "phi4" }));
    await chat.sessions.selectSession(1, "normal");
    expect(chat.sessions.pendingModel("normal")).toBe("phi4");
    dispose();
  });

  it("stores a chosen model in the current session, or as the pending model without one", async () => {
    await chat.sessions.setModeModel("mistral", "normal");
    expect(chat.sessions.pendingModel("normal")).toBe("mistral");
    expect(bridge.callsOf("set_session_model")).toHaveLength(0);

    bridge.on("get_session", () => sessionRecord(1));
    await chat.sessions.selectSession(1, "normal");
    bridge.on("set_session_model", () => ({ id: 1, current_model: "mistral" }));
    bridge.on("get_session", () => sessionRecord(1, { currentModel: "mistral" }));
    await chat.sessions.setModeModel("mistral", "normal");
    expect(bridge.callsOf("set_session_model")[0].args).toEqual({ id: 1, model: "mistral" });
    expect(chat.sessions.currentSession("normal")?.currentModel).toBe("mistral");
  });

  it("starts a new chat keeping the model in effect, or none when no local model exists", async () => {
    const dispose = createRoot((d) => {
      chat.sessions.syncPendingModel("normal");
      return d;
    });
    await useModels(bridge, ["llama3:8b", "mistral"]);
    bridge.on("get_session", () => sessionRecord(1, { currentModel: "mistral" }));
    await chat.sessions.selectSession(1, "normal");
    chat.sessions.newChat("normal");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
    expect(chat.sessions.pendingModel("normal")).toBe("mistral");

    await useModels(bridge, []);
    await chat.sessions.selectSession(1, "normal");
    chat.sessions.newChat("normal");
    expect(chat.sessions.currentSession("normal")).toBeUndefined();
    expect(chat.sessions.pendingModel("normal")).toBeNull();
    dispose();
  });
});

describe("session search", () => {
  const list = [
    sessionRecord(1, { title: "Chatting about Rust" }),
    sessionRecord(2, { title: null }),
    sessionRecord(3, { title: "Recipes" }),
    sessionRecord(4, { title: "   " }),
  ];

  it("matches titles, and New Chat for untitled sessions, in any letter case", async () => {
    bridge.on("list_sessions", () => list);
    await chat.sessions.reloadSessionList("normal");
    const all = chat.sessions.sessionList("normal")!;
    expect(filterSessions(all, "  CHAT ").map((s) => s.id)).toEqual([1, 2]);
    expect(filterSessions(all, "").map((s) => s.id)).toEqual([1, 2, 3, 4]);
    expect(filterSessions(all, "zzz")).toEqual([]);
  });
});
