import { createRoot } from "solid-js";
import { setAnswerTextSink } from "~/lib/answerText";
import { chatRecord, freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import { flush, type Deferred, type FakeBridge } from "~/test/fakeBridge";
import {
  answerCancelEvent,
  BROKE_OFF,
  EMPTY_EDIT,
  getCurrentBranch,
  newSessionTitle,
  type Prompt,
} from "./chatHistory";
import { createAppStores } from "./app";
import { clearToasts, texts } from "~/test/toasts";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

let bridge: FakeBridge;
let chat: FreshChat;

beforeEach(() => {
  chat = freshChatState();
  bridge = chat.bridge;
  clearToasts();
  chat.settings.updateSetting("title-generation", "enabled", true);
});

const roots: (() => void)[] = [];

afterEach(() => {
  vi.useRealTimers();
  while (roots.length) roots.pop()!();
});

/** Starts the branch loader of a mode, as a chat screen does. */
function runLoader(mode: "normal" | "h2h") {
  createRoot((dispose) => {
    roots.push(dispose);
    chat.chats.loadBranch(mode);
  });
}

const RESULT = { id: 0, dateCreated: "2025-06-01T12:00:00Z" };

/** A session whose current branch is these chats, with the branch loader running. */
async function openSession(chats: unknown[], session = sessionRecord(1)) {
  bridge.on("get_session", () => session);
  bridge.on("get_current_branch", () => chats);
  runLoader("normal");
  await chat.sessions.selectSession(session.id, "normal");
  await flush();
}

/** Starts a call and returns its channel reference and the handle that resolves it. */
async function started(cmd: string, run: () => Promise<void>) {
  const result: Deferred<unknown> = bridge.hold(cmd);
  const before = bridge.callsOf(cmd).length;
  const done = run();
  done.catch(() => {});
  for (let i = 0; i < 20 && bridge.callsOf(cmd).length === before; i++) await flush();
  const call = bridge.callsOf(cmd).at(-1)!;
  const send = (message: unknown) => bridge.send(call.args.onStream as string, message);
  return { call, send, result, done };
}

const prompt = (text: string, imagePaths?: string[]): Prompt => ({ text, useSystemPrompt: false, imagePaths });

describe("Chat records", () => {
  it("are trimmed, lose parentId, and take their status from completed", async () => {
    bridge.on("get_current_branch", () => [
      chatRecord(1, { content: "  hi  ", parentId: 7, model: " m ", thoughts: null }),
      chatRecord(2, { role: "assistant", completed: false, thoughts: " t ", thoughtFor: 12 }),
    ]);
    const [a, b] = await getCurrentBranch(1);
    expect(a).toMatchObject({ content: "hi", model: "m", status: "sent" });
    expect("parentId" in a).toBe(false);
    expect("thoughts" in a).toBe(false);
    expect(b).toMatchObject({ status: "not sent", thoughts: "t", thoughtFor: 12 });
  });

  it("fail the whole call when a required key is missing or a value is of the wrong kind", async () => {
    const broken = chatRecord(2) as Record<string, unknown>;
    delete broken.imageCount;
    bridge.on("get_current_branch", () => [chatRecord(1), broken]);
    await expect(getCurrentBranch(1)).rejects.toBeTypeOf("string");
    bridge.on("get_current_branch", () => [chatRecord(1, { role: "robot" })]);
    await expect(getCurrentBranch(1)).rejects.toBeTypeOf("string");
  });
});

describe("load_branch", () => {
  it("follows the current session's id and keeps the identity of chats already shown", async () => {
    await openSession([chatRecord(1), chatRecord(2, { role: "assistant" })]);
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2]);
    expect(chat.chats.chatHistory.loading).toBe(false);
    const first = chat.chats.chatsOf("normal")![0];

    bridge.on("get_current_branch", () => [chatRecord(1, { content: "edited" }), chatRecord(3)]);
    // A refreshed copy of the same session does not reload.
    await chat.sessions.selectSession(1, "normal");
    await flush();
    expect(bridge.callsOf("get_current_branch")).toHaveLength(1);

    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    await chat.sessions.selectSession(2, "normal");
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 3]);
    expect(chat.chats.chatsOf("normal")![0]).toBe(first);
    expect(first.content).toBe("edited");

    await chat.sessions.selectSession(undefined, "normal");
    expect(chat.chats.chatsOf("normal")).toBeUndefined();
  });

  it("shows no branch that arrives after another session became current", async () => {
    await openSession([chatRecord(1)]);
    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    const slow = bridge.hold<unknown>("get_current_branch");
    await chat.sessions.selectSession(2, "normal");
    bridge.on("get_current_branch", () => [chatRecord(30)]);
    await chat.sessions.selectSession(3, "normal");
    await flush();
    slow.resolve([chatRecord(20)]);
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([30]);
  });

  it("shows a loaded branch once the view has prepared it, unless another session became current meanwhile", async () => {
    await openSession([chatRecord(1)]);
    const prepared: number[] = [];
    let ready!: () => void;
    const stop = chat.chats.prepareBranchesWith("normal", (sessionId, chats) => {
      prepared.push(sessionId, ...chats.map((c) => c.id));
      return new Promise<void>((resolve) => (ready = resolve));
    });
    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    bridge.on("get_current_branch", (args) => [chatRecord((args.sessionId as number) * 10)]);
    await chat.sessions.selectSession(2, "normal");
    await flush();
    // The branch shown so far stays, and the session is still loading, until the view is ready.
    expect(prepared).toEqual([2, 20]);
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1]);
    expect(chat.chats.chatHistory.loading).toBe(true);
    ready();
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([20]);
    expect(chat.chats.chatHistory.loading).toBe(false);

    // A session opened while the one before is being prepared is the one shown.
    await chat.sessions.selectSession(3, "normal");
    await flush();
    const third = ready;
    await chat.sessions.selectSession(4, "normal");
    await flush();
    ready();
    third();
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([40]);

    // A preparation that fails leaves the branch to be shown as it is; none once the view is gone.
    let failed = 0;
    const stopFailing = chat.chats.prepareBranchesWith("normal", () => Promise.reject(new Error(`gone ${++failed}`)));
    // The view that registered first no longer takes away the one after it.
    stop();
    await chat.sessions.selectSession(5, "normal");
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([50]);
    stopFailing();
    await chat.sessions.selectSession(6, "normal");
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([60]);
    expect(failed).toBe(1);
  });

  it("keeps the history, clears the loading flag and says why when the load fails", async () => {
    await openSession([chatRecord(1)]);
    bridge.on("get_session", () => sessionRecord(2));
    bridge.on("get_current_branch", () => {
      throw "Not exists";
    });
    await chat.sessions.selectSession(2, "normal");
    await flush();
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1]);
    expect(chat.chats.chatHistory.loading).toBe(false);
    expect(texts("error")).toEqual([
      "The conversation could not be loaded. This item no longer exists; it may have been deleted.",
    ]);
  });
});

describe("the stream handler", () => {
  it("turns a whole turn with thinking into chats, batching text per 33 ms", async () => {
    vi.useFakeTimers();
    await openSession([chatRecord(1), chatRecord(2, { role: "assistant" })]);
    const onRespond = vi.fn();
    const { call, send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("Why?"), "llama3:8b", "normal", onRespond),
    );
    expect(call.args).toMatchObject({
      sessionId: 1,
      parentId: 2,
      reuseSiblingImages: true,
      mode: "normal",
      prompt: { text: "Why?", useSystemPrompt: false },
    });

    send({ type: "userPrompt", id: 3, images: null, timestamp: 1_700_000_000 });
    expect(chat.chats.lastChat("normal")).toEqual({
      id: 3,
      role: "user",
      content: "Why?",
      status: "sent",
      dateCreated: new Date(1_700_000_000_000),
      versions: [3],
      imageCount: 0,
    });
    send({ type: "responseInfo", id: 4 });
    expect(chat.chats.lastChat("normal")).toMatchObject({
      id: 4,
      role: "assistant",
      status: "preparing",
      model: "llama3:8b",
    });
    expect(onRespond).toHaveBeenCalledTimes(1);

    send({ type: "thoughtBegin" });
    expect(chat.chats.lastChat("normal")).toMatchObject({ thinking: true, status: "sending" });
    send({ type: "text", chunk: "hmm " });
    vi.advanceTimersByTime(20);
    send({ type: "text", chunk: "ok" });
    expect(chat.chats.lastChat("normal")!.thoughts).toBeUndefined();
    vi.advanceTimersByTime(13);
    expect(chat.chats.lastChat("normal")!.thoughts).toBe("hmm ok");
    send({ type: "text", chunk: "!" });
    send({ type: "thoughtEnd", thoughtFor: 1500 });
    expect(chat.chats.lastChat("normal")).toMatchObject({ thoughts: "hmm ok!", thinking: false, thoughtFor: 1500 });

    send({ type: "text", chunk: "Because" });
    vi.advanceTimersByTime(32);
    expect(chat.chats.lastChat("normal")!.content).toBe("");
    vi.advanceTimersByTime(1);
    expect(chat.chats.lastChat("normal")!.content).toBe("Because");
    send({ type: "text", chunk: "." });
    send({
      type: "done",
      totalDuration: 10,
      loadDuration: null,
      promptEvalCount: 3,
      promptEvalDuration: 4,
      evalCount: 5,
      evalDuration: 6,
    });
    const answer = chat.chats.lastChat("normal")!;
    expect(answer).toMatchObject({ content: "Because.", status: "sent", totalDuration: 10, evalCount: 5 });
    expect("loadDuration" in answer).toBe(false);

    // Stray text after the end is dropped: a finished stream cancels nothing.
    send({ type: "text", chunk: "late" });
    expect(bridge.emitted).toEqual([]);
    expect(chat.chats.lastChat("normal")!.content).toBe("Because.");

    result.resolve({ id: 4, dateCreated: "2025-06-01T12:00:00Z" });
    await done;
    expect(chat.chats.lastChat("normal")!.dateCreated).toEqual(new Date("2025-06-01T12:00:00Z"));
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2, 3, 4]);
    expect(bridge.callsOf("generate_session_title")).toHaveLength(0);
  });

  it("drops text that comes before the answer exists, cancelling nothing", async () => {
    await openSession([]);
    const { send } = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("x"), "m", "normal"));
    send({ type: "text", chunk: "a" });
    send({ type: "text", chunk: "b" });
    expect(bridge.emitted).toEqual([]);
    expect(chat.chats.chatsOf("normal")).toEqual([]);
  });

  it("marks a failed or stopped answer not sent for good; a failure's message is shown exactly", async () => {
    await openSession([]);
    const first = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("x"), "m", "normal"));
    first.send({ type: "responseInfo", id: 2 });
    first.send({ type: "text", chunk: "partial" });
    first.send({ type: "failure", message: "Api(JsonDecoding(eof))" });
    expect(chat.chats.lastChat("normal")).toMatchObject({
      status: "not sent",
      content: "partial",
      failure: "Api(JsonDecoding(eof))",
    });
    expect(texts("error")).toEqual(["Api(JsonDecoding(eof))"]);
    first.result.resolve({ ...RESULT, id: 2 });
    await first.done;
    // The call's result does not make a failed answer look complete.
    expect(chat.chats.lastChat("normal")).toMatchObject({ status: "not sent", failure: "Api(JsonDecoding(eof))" });

    const second = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("y"), "m", "normal"));
    second.send({ type: "responseInfo", id: 3 });
    second.send({ type: "canceled", message: "Canceled by user." });
    expect(chat.chats.lastChat("normal")!.status).toBe("not sent");
    expect(texts("error")).toHaveLength(1);
    second.result.resolve({ ...RESULT, id: 3 });
    await second.done;
    expect(chat.chats.lastChat("normal")!.status).toBe("not sent");
    expect(chat.chats.lastChat("normal")!.failure).toBeUndefined();
  });

  it("leaves thinking on when done comes without thoughtEnd, and ignores invalid messages", async () => {
    await openSession([]);
    const { send } = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("x"), "m", "normal"));
    send({ type: "responseInfo", id: 2 });
    send({ type: "thoughtBegin" });
    send({ type: "bogus" });
    send({ type: "text" });
    send({ type: "done" });
    expect(chat.chats.lastChat("normal")).toMatchObject({ thinking: true, status: "sent" });
    expect(bridge.emitted).toEqual([]);
  });

  it("carries h2h turns: system prompts, an answer per agent, onRespond at every turn", async () => {
    bridge.on("create_session", () => sessionRecord(8, { mode: "h2h", title: "New Chat" }));
    bridge.on("list_sessions", () => [sessionRecord(8, { mode: "h2h" })]);
    bridge.on("get_current_branch", () => []);
    runLoader("h2h");
    const onRespond = vi.fn();
    const { call, send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt(""), "m", "h2h", onRespond),
    );
    expect(call.args).toMatchObject({ mode: "h2h", parentId: null });
    send({ type: "systemPrompt", id: 1, text: "Be brief" });
    send({ type: "systemPrompt", id: 2, text: "Ann is talking" });
    send({ type: "responseInfo", id: 3 });
    send({ type: "done" });
    send({ type: "systemPrompt", id: 4, text: "Bob is talking" });
    send({ type: "responseInfo", id: 5 });
    send({ type: "canceled", message: "Canceled by user." });
    expect(chat.chats.chatsOf("h2h")!.map((c) => [c.id, c.role, c.status])).toEqual([
      [1, "system", "sent"],
      [2, "system", "sent"],
      [3, "assistant", "sent"],
      [4, "system", "sent"],
      [5, "assistant", "not sent"],
    ]);
    expect(chat.chats.chatsOf("normal")).toBeUndefined();
    expect(onRespond).toHaveBeenCalledTimes(2);
    result.resolve({ ...RESULT, id: 5 });
    await done;
    expect(bridge.callsOf("generate_session_title")).toHaveLength(0);
  });
});

describe("submit_prompt on a new session", () => {
  it.each([
    [prompt("First line\nsecond"), "First line"],
    [prompt("\nafter a line feed"), "New Chat"],
    [prompt("", ["a.png"]), "Image"],
    [prompt("", ["a.png", "b.png"]), "Images"],
    [prompt("\nx", ["a.png", "b.png"]), "Images"],
  ])("titles %j as %s", (p, title) => {
    expect(newSessionTitle(p)).toBe(title);
  });

  it("creates the session, carries the pending system prompt, reloads the list, then asks for a title", async () => {
    bridge.on("get_session", () => sessionRecord(1));
    bridge.on("get_session_system_prompt", () => "Speak French");
    await chat.sessions.selectSession(1, "normal");
    chat.chats.loadPendingSessionSystemPrompt("normal");
    await flush();
    await chat.sessions.selectSession(undefined, "normal");

    bridge.on("create_session", (args) => sessionRecord(5, { title: args.title }));
    bridge.on("set_session_system_prompt", () => null);
    bridge.on("list_sessions", () => [sessionRecord(5, { title: "Hello there" })]);
    bridge.on("get_current_branch", () => []);
    bridge.on("generate_session_title", () => ({ id: 5, title: "Greetings" }));
    bridge.on("get_session", () => sessionRecord(5, { title: "Greetings" }));
    runLoader("normal");

    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("Hello there\nfriend"), "llama3:8b", "normal"),
    );
    expect(bridge.callsOf("create_session")[0].args).toEqual({
      currentModel: "llama3:8b",
      title: "Hello there",
      mode: "normal",
    });
    expect(bridge.callsOf("set_session_system_prompt")[0].args).toEqual({ sessionId: 5, value: "Speak French" });
    expect(chat.sessions.currentSession("normal")?.id).toBe(5);
    const order = bridge.calls
      .map((c) => c.cmd)
      .filter((c) => c !== "get_session" && c !== "get_session_system_prompt");
    expect(order.slice(0, 5)).toEqual([
      "create_session",
      "get_current_branch",
      "set_session_system_prompt",
      "list_sessions",
      "submit_user_prompt",
    ]);

    send({ type: "userPrompt", id: 1, images: null, timestamp: 1 });
    send({ type: "responseInfo", id: 2 });
    send({ type: "text", chunk: "  Bonjour  " });
    send({ type: "done" });
    result.resolve({ ...RESULT, id: 2 });
    await done;
    for (let i = 0; i < 20 && bridge.callsOf("list_sessions").length < 2; i++) await flush();
    await flush();
    expect(bridge.callsOf("generate_session_title")[0].args).toEqual({
      sessionId: 5,
      expectedCurrentTitle: "Hello there",
      firstPrompt: "Hello there\nfriend",
      firstResponse: "Bonjour",
    });
    expect(chat.sessions.currentSession("normal")?.title).toBe("Greetings");
    expect(chat.sessions.sessionList("normal")!.map((s) => s.title)).toEqual(["Hello there"]);
  });

  it.each([
    ["title generation is off", false, "answer"],
    ["the first answer is empty", true, "   "],
  ])("asks for no title when %s", async (_, enabled, text) => {
    chat.settings.updateSetting("title-generation", "enabled", enabled);
    bridge.on("create_session", () => sessionRecord(5));
    bridge.on("list_sessions", () => []);
    bridge.on("get_current_branch", () => []);
    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "m", "normal"),
    );
    send({ type: "responseInfo", id: 2 });
    send({ type: "text", chunk: text });
    send({ type: "canceled", message: "Canceled by user." });
    result.resolve({ ...RESULT, id: 2 });
    await done;
    await flush();
    expect(bridge.callsOf("generate_session_title")).toHaveLength(0);
  });

  it("asks for no title for a session that existed before the send", async () => {
    await openSession([]);
    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "m", "normal"),
    );
    send({ type: "responseInfo", id: 2 });
    send({ type: "text", chunk: "answer" });
    send({ type: "done" });
    result.resolve({ ...RESULT, id: 2 });
    await done;
    expect(bridge.callsOf("generate_session_title")).toHaveLength(0);
  });

  it("stops at a failing step and keeps the created session", async () => {
    bridge.on("create_session", () => sessionRecord(5));
    bridge.on("get_current_branch", () => []);
    bridge.on("list_sessions", () => {
      throw "DbQuery(busy)";
    });
    await expect(chat.chats.submitPrompt(prompt("q"), "m", "normal")).rejects.toBe("DbQuery(busy)");
    expect(chat.sessions.currentSession("normal")?.id).toBe(5);
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
  });
});

describe("edits, regenerations and version switches", () => {
  const branch = () => [
    chatRecord(1, { content: " first ", versions: [1] }),
    chatRecord(2, { role: "assistant", model: "old:1b", thoughts: "t", imageCount: 0 }),
    chatRecord(3, { content: "second", imageCount: 2, versions: [3] }),
    chatRecord(4, { role: "assistant", model: "old:1b" }),
  ];

  it("resubmits an edited first prompt at the root and replaces it at userPrompt", async () => {
    await openSession(branch());
    const onRespond = vi.fn();
    const { call, send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.editAndResubmit({ text: "new first" }, 1, "llama3:8b", "normal", onRespond),
    );
    expect(call.args).toMatchObject({ parentId: null, prompt: { text: "new first", useSystemPrompt: false } });
    expect(call.args.prompt).not.toHaveProperty("imagePaths");
    send({ type: "userPrompt", id: 10, images: null, timestamp: 5 });
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([10]);
    expect(chat.chats.lastChat("normal")).toMatchObject({ content: "new first", versions: [1, 10], status: "sent" });
    send({ type: "responseInfo", id: 11 });
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([10, 11]);
    expect(onRespond).toHaveBeenCalledTimes(1);
    result.resolve({ ...RESULT, id: 11 });
    await done;
  });

  it("keeps the images count of an edited later prompt and sends its parent", async () => {
    await openSession(branch());
    const { call, send } = await started("submit_user_prompt", () =>
      chat.chats.editAndResubmit({ text: "again" }, 3, "m", "normal"),
    );
    expect(call.args.parentId).toBe(2);
    send({ type: "userPrompt", id: 12, images: null, timestamp: 5 });
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2, 12]);
    expect(chat.chats.lastChat("normal")).toMatchObject({ imageCount: 2, versions: [3, 12] });
  });

  it("fails edits without history or without the chat, sending nothing", async () => {
    bridge.on("get_session", () => sessionRecord(1));
    await chat.sessions.selectSession(1, "normal");
    await expect(chat.chats.editAndResubmit({ text: "x" }, 1, "m", "normal")).rejects.toBe("No chat history.");
    await openSession(branch());
    await expect(chat.chats.editAndResubmit({ text: "x" }, 99, "m", "normal")).rejects.toBe("Original chat not found.");
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
  });

  it("regenerates an answer in place as a new version, dropping what followed", async () => {
    await openSession(branch());
    const { call, send, result, done } = await started("regenerate_response", () =>
      chat.chats.regenerateChat(2, "normal"),
    );
    expect(call.args).toEqual({ sessionId: 1, chatId: 2, onStream: call.args.onStream });
    send({ type: "responseInfo", id: 20 });
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 20]);
    const answer = chat.chats.lastChat("normal")!;
    // Without a model the session's own (llama3:8b) is asked, and the bubble says so.
    expect(answer).toMatchObject({ status: "preparing", content: "", model: "llama3:8b", versions: [2, 20] });
    expect("thoughts" in answer).toBe(false);
    send({ type: "text", chunk: "new" });
    send({ type: "done" });
    result.resolve({ ...RESULT, id: 20 });
    await done;
    expect(chat.chats.lastChat("normal")).toMatchObject({ content: "new", status: "sent" });
  });

  it("sends the chosen model and keeps a cancelled regeneration not sent", async () => {
    await openSession(branch());
    const { call, send, result, done } = await started("regenerate_response", () =>
      chat.chats.regenerateChat(4, "normal", "qwen3:4b"),
    );
    expect(call.args.model).toBe("qwen3:4b");
    send({ type: "responseInfo", id: 21 });
    expect(chat.chats.lastChat("normal")!.model).toBe("qwen3:4b");
    send({ type: "canceled", message: "Canceled by user." });
    result.reject("Chat stopped by user");
    await expect(done).rejects.toBe("Chat stopped by user");
    expect(chat.chats.lastChat("normal")!.status).toBe("not sent");
  });

  it("changes nothing when the regenerated answer is no longer shown; its text is stray", async () => {
    await openSession(branch());
    const before = JSON.stringify(chat.chats.chatsOf("normal"));
    const onRespond = vi.fn();
    const { send } = await started("regenerate_response", () => chat.chats.regenerateChat(99, "normal"));
    send({ type: "responseInfo", id: 30 });
    send({ type: "text", chunk: "x" });
    expect(JSON.stringify(chat.chats.chatsOf("normal"))).toBe(before);
    expect(onRespond).not.toHaveBeenCalled();
    expect(bridge.emitted).toEqual([]);
  });

  it("switches versions below the parent, or the whole branch at the root", async () => {
    await openSession(branch());
    bridge.on("switch_branch", () => [2, [chatRecord(33), chatRecord(34, { role: "assistant" })]]);
    await chat.chats.applyBranchSwitch(33, "normal");
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2, 33, 34]);
    bridge.on("switch_branch", () => [null, [chatRecord(40)]]);
    await chat.chats.applyBranchSwitch(40, "normal");
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([40]);
    expect(bridge.callsOf("switch_branch")[0].args).toEqual({ targetChatId: 33 });

    bridge.on("switch_branch", () => {
      throw "Not exists";
    });
    await expect(chat.chats.applyBranchSwitch(41, "normal")).rejects.toBe("Not exists");
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([40]);
  });

  it("stops nothing when no answer of the session is under way", async () => {
    await openSession(branch());
    chat.chats.stopGeneration("normal");
    expect(bridge.emitted).toEqual([]);
  });

  it("changes nothing when the history is gone by the time the result arrives", async () => {
    await openSession([]);
    await useModels(bridge, ["m"]);
    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "m", "normal"),
    );
    send({ type: "responseInfo", id: 2 });
    await chat.sessions.selectSession(undefined, "normal");
    result.resolve({ ...RESULT, id: 2 });
    await done;
    expect(chat.chats.chatsOf("normal")).toBeUndefined();
  });
});

describe("conversations kept apart", () => {
  /** Session 1 shows chats 1 and 2; session 2 answers with its own branch. */
  async function twoSessions(
    second: unknown[] = [chatRecord(20, { sessionId: 2 }), chatRecord(21, { sessionId: 2, role: "assistant" })],
  ) {
    await openSession([chatRecord(1), chatRecord(2, { role: "assistant", versions: [2, 3] })]);
    bridge.on("get_session", (args) => sessionRecord(args.id as number));
    bridge.on("get_current_branch", (args) => (args.sessionId === 2 ? second : []));
  }

  it("drops a version switch that answers after another session became current", async () => {
    await twoSessions();
    const switched = bridge.hold<unknown>("switch_branch");
    const done = chat.chats.applyBranchSwitch(3, "normal");
    await chat.sessions.selectSession(2, "normal");
    await flush();
    switched.resolve([1, [chatRecord(3, { role: "assistant", versions: [2, 3] })]]);
    await done;
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([20, 21]);

    // The next prompt there hangs under that session's own last chat.
    const { call } = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("next"), "m", "normal"));
    expect(call.args).toMatchObject({ sessionId: 2, parentId: 21 });
  });

  it.each([
    ["a new chat", false],
    ["another session", true],
  ])("waits for the branch that is loading before sending from %s", async (_, fromSession) => {
    if (fromSession) await twoSessions();
    else {
      bridge.on("get_session", (args) => sessionRecord(args.id as number));
      runLoader("normal");
    }
    const branch = bridge.hold<unknown>("get_current_branch");
    await chat.sessions.selectSession(2, "normal");
    const { call, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "m", "normal"),
    );
    expect(call).toBeUndefined();
    branch.resolve([chatRecord(20, { sessionId: 2 }), chatRecord(21, { sessionId: 2, role: "assistant" })]);
    for (let i = 0; i < 20 && bridge.callsOf("submit_user_prompt").length === 0; i++) await flush();
    expect(bridge.callsOf("submit_user_prompt")[0].args).toMatchObject({ sessionId: 2, parentId: 21 });
    result.resolve({ ...RESULT, id: 23 });
    await done;
  });

  it("refuses a prompt whose session's branch cannot be read, saying why", async () => {
    await twoSessions();
    bridge.on("get_current_branch", () => {
      throw 'Database(SqliteError { code: 5, message: "database is locked" })';
    });
    await chat.sessions.selectSession(2, "normal");
    await flush();
    await expect(chat.chats.submitPrompt(prompt("q"), "m", "normal")).rejects.toContain("database is locked");
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
    expect(texts("error")).toEqual([
      "The conversation could not be loaded. The database is busy. Try again in a moment.",
      "The prompt could not be sent. The database is busy. Try again in a moment.",
    ]);
  });

  it("applies a result only to the answer it names, in its own session", async () => {
    await twoSessions([
      chatRecord(20, { sessionId: 2 }),
      chatRecord(21, { sessionId: 2, role: "assistant", completed: false }),
    ]);
    const first = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("q"), "m", "normal"));
    first.send({ type: "userPrompt", id: 4, timestamp: 1 });
    first.send({ type: "responseInfo", id: 5 });
    first.send({ type: "canceled", message: "Canceled by user." });
    await chat.sessions.selectSession(2, "normal");
    await flush();
    first.result.resolve({ ...RESULT, id: 5 });
    await first.done;
    const other = chat.chats.lastChat("normal")!;
    expect(other).toMatchObject({ id: 21, status: "not sent", dateCreated: new Date("2025-05-01T10:00:00Z") });
  });

  it("keeps the turns of a session that is no longer shown out of the branch on screen", async () => {
    await twoSessions();
    const run = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt(""), "m", "normal"));
    run.send({ type: "responseInfo", id: 5 });
    await chat.sessions.selectSession(2, "normal");
    await flush();
    run.send({ type: "systemPrompt", id: 6, text: "Bob is talking" });
    run.send({ type: "responseInfo", id: 7 });
    run.send({ type: "text", chunk: "from session 1" });
    run.send({ type: "done" });
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([20, 21]);
    expect(bridge.emitted).toEqual([]);
  });

  /** Answer 5 of session 1 streams "Hello ", then session 2 is shown; fake timers. */
  async function answerLeft() {
    vi.useFakeTimers();
    await twoSessions();
    const run = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("q"), "m", "normal"));
    run.send({ type: "userPrompt", id: 4, timestamp: 1 });
    run.send({ type: "responseInfo", id: 5 });
    run.send({ type: "text", chunk: "Hello " });
    vi.advanceTimersByTime(40);
    await chat.sessions.selectSession(2, "normal");
    await flush();
    return run;
  }

  it("tells an answer's text as it streams, its session shown or not, and once more when it ends", async () => {
    const told: [number, string, boolean][] = [];
    setAnswerTextSink((id, text, streaming) => told.push([id, text, streaming]));
    try {
      const run = await answerLeft();
      run.send({ type: "text", chunk: "while " });
      run.send({ type: "text", chunk: "away" });
      vi.advanceTimersByTime(40);
      // Thoughts change no text of the answer's.
      run.send({ type: "thoughtBegin" });
      run.send({ type: "text", chunk: "hmm" });
      vi.advanceTimersByTime(40);
      run.send({ type: "thoughtEnd" });
      run.send({ type: "done" });
      expect(told).toEqual([
        [5, "Hello ", true],
        [5, "Hello while away", true],
        [5, "Hello while away", false],
      ]);
    } finally {
      setAnswerTextSink(undefined);
    }
  });

  it("shows the whole answer when its session is shown again while it streams", async () => {
    const run = await answerLeft();
    run.send({ type: "text", chunk: "while away, " });
    // Back in session 1, the branch read again holds what the back end saved so far.
    bridge.on("get_current_branch", () => [
      chatRecord(1),
      chatRecord(2, { role: "assistant" }),
      chatRecord(4),
      chatRecord(5, { role: "assistant", content: "Hello", completed: false }),
    ]);
    await chat.sessions.selectSession(1, "normal");
    await flush();
    run.send({ type: "text", chunk: "and back" });
    vi.advanceTimersByTime(40);
    expect(chat.chats.lastChat("normal")).toMatchObject({
      id: 5,
      status: "sending",
      content: "Hello while away, and back",
    });
    run.send({ type: "done" });
    expect(chat.chats.lastChat("normal")!.status).toBe("sent");
  });

  it.each([
    ["before its first text", [], { status: "preparing", content: "" }],
    ["in the middle of its text", [{ type: "text", chunk: "Hello " }], { status: "sending", content: "Hello " }],
    [
      "while it thinks",
      [{ type: "thoughtBegin" }, { type: "text", chunk: "hmm" }],
      { status: "sending", content: "", thinking: true, thoughts: "hmm" },
    ],
  ])(
    "shows an answer %s as it stands when its session is shown again, before anything more comes",
    async (_, events, shown) => {
      vi.useFakeTimers();
      await twoSessions();
      const run = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("q"), "m", "normal"));
      run.send({ type: "userPrompt", id: 4, timestamp: 1 });
      run.send({ type: "responseInfo", id: 5 });
      for (const event of events) run.send(event);
      vi.advanceTimersByTime(40);
      await chat.sessions.selectSession(2, "normal");
      await flush();
      // The back end stores an answer when it ends: read again, it is empty and not completed.
      bridge.on("get_current_branch", () => [
        chatRecord(1),
        chatRecord(2, { role: "assistant" }),
        chatRecord(4),
        chatRecord(5, { role: "assistant", content: "", completed: false }),
      ]);
      await chat.sessions.selectSession(1, "normal");
      await flush();
      expect(chat.chats.lastChat("normal")).toMatchObject({ id: 5, ...shown });
      run.send({ type: "text", chunk: " more" });
      run.send({ type: "done" });
      expect(chat.chats.lastChat("normal")!.status).toBe("sent");
    },
  );
});

describe("the stores of an interface", () => {
  it("send through their own sessions and show the turn in their own history; another interface's stay empty", async () => {
    const other = createAppStores();
    bridge.on("create_session", (args) => sessionRecord(5, { title: args.title }));
    bridge.on("list_sessions", () => [sessionRecord(5)]);
    bridge.on("get_current_branch", () => []);
    runLoader("normal");
    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("Hi"), "llama3:8b", "normal"),
    );
    send({ type: "userPrompt", id: 1, images: null, timestamp: 1 });
    send({ type: "responseInfo", id: 2 });
    expect(chat.sessions.currentSession("normal")?.id).toBe(5);
    expect(chat.sessions.sessionList("normal")!.map((s) => s.id)).toEqual([5]);
    expect(chat.chats.chatsOf("normal")!.map((c) => c.id)).toEqual([1, 2]);
    expect(chat.chats.answerStreaming("normal")).toBe(true);
    expect(other.sessions.currentSession("normal")).toBeUndefined();
    expect(other.sessions.sessionList("normal")).toBeUndefined();
    expect(other.chats.chatsOf("normal")).toBeUndefined();
    expect(other.chats.answerStreaming("normal", 5)).toBe(false);
    expect(other.chats.sendCount("normal")).toBe(0);
    send({ type: "done" });
    result.resolve({ ...RESULT, id: 2 });
    await done;
  });
});

describe("activity per session", () => {
  /** Session 1 shows chats 1 and 2; session 2 shows chats 20 and 21. */
  async function twoSessions(mode: "normal" | "h2h" = "normal") {
    bridge.on("get_session", (args) => sessionRecord(args.id as number, { mode }));
    bridge.on("get_current_branch", (args) =>
      args.sessionId === 2
        ? [chatRecord(20, { sessionId: 2 }), chatRecord(21, { sessionId: 2, role: "assistant" })]
        : [chatRecord(1), chatRecord(2, { role: "assistant" })],
    );
    runLoader(mode);
    await chat.sessions.selectSession(1, mode);
    await flush();
  }

  it("lets another session send while one streams, and Stop ends only the shown session's answer", async () => {
    await twoSessions();
    const a = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("slow"), "m", "normal"));
    // Before its answer exists the session is busy, with nothing to stop.
    expect([
      chat.chats.chatBusy("normal"),
      chat.chats.answerStreaming("normal"),
      chat.chats.promptPending("normal", 1),
    ]).toEqual([true, false, true]);
    a.send({ type: "userPrompt", id: 4, timestamp: 1 });
    a.send({ type: "responseInfo", id: 5 });
    a.send({ type: "text", chunk: "so far" });
    expect([
      chat.chats.chatBusy("normal"),
      chat.chats.answerStreaming("normal"),
      chat.chats.promptPending("normal", 1),
    ]).toEqual([true, true, false]);
    expect(chat.chats.sessionGenerating("normal", 1)).toBe(true);

    await chat.sessions.selectSession(2, "normal");
    await flush();
    expect([
      chat.chats.chatBusy("normal"),
      chat.chats.answerStreaming("normal"),
      chat.chats.sessionGenerating("normal", 2),
    ]).toEqual([false, false, false]);
    chat.chats.stopGeneration("normal");
    expect(bridge.emitted).toEqual([]);

    const b = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("quick"), "m", "normal"));
    expect(b.call.args).toMatchObject({ sessionId: 2, parentId: 21 });
    b.send({ type: "userPrompt", id: 22, timestamp: 2 });
    b.send({ type: "responseInfo", id: 23 });
    b.send({ type: "text", chunk: "B's answer" });
    b.send({ type: "done" });
    b.result.resolve({ ...RESULT, id: 23 });
    await b.done;
    expect(chat.chats.sessionGenerating("normal", 2)).toBe(false);
    expect(chat.chats.sessionGenerating("normal", 1)).toBe(true);

    // Back in session 1, its Stop names its own answer.
    bridge.on("get_current_branch", () => [
      chatRecord(1),
      chatRecord(2, { role: "assistant" }),
      chatRecord(4),
      chatRecord(5, { role: "assistant", content: "so far", completed: false }),
    ]);
    await chat.sessions.selectSession(1, "normal");
    await flush();
    expect(chat.chats.answerStreaming("normal")).toBe(true);
    chat.chats.stopGeneration("normal");
    expect(bridge.emitted).toEqual([{ event: answerCancelEvent(5), payload: undefined }]);
    expect(answerCancelEvent(5)).toBe("cancel-gen/5");
    a.send({ type: "canceled", message: "Canceled by user." });
    a.result.resolve({ ...RESULT, id: 5 });
    await a.done;
    expect([
      chat.chats.chatBusy("normal"),
      chat.chats.answerStreaming("normal"),
      chat.chats.sessionGenerating("normal", 1),
    ]).toEqual([false, false, false]);
    expect(chat.chats.lastChat("normal")).toMatchObject({ id: 5, content: "so far", status: "not sent" });
  });

  it("keeps an h2h run stoppable between its turns, naming the turn that came last", async () => {
    await twoSessions("h2h");
    const run = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt(""), "m", "h2h"));
    run.send({ type: "systemPrompt", id: 3, text: "Ann is talking" });
    run.send({ type: "responseInfo", id: 4 });
    run.send({ type: "done" });
    expect(chat.chats.answerStreaming("h2h")).toBe(true);
    chat.chats.stopGeneration("h2h");
    run.send({ type: "systemPrompt", id: 5, text: "Bob is talking" });
    run.send({ type: "responseInfo", id: 6 });
    chat.chats.stopGeneration("h2h");
    expect(bridge.emitted.map((e) => e.event)).toEqual(["cancel-gen/4", "cancel-gen/6"]);
    run.send({ type: "canceled", message: "Canceled by user." });
    run.result.resolve({ ...RESULT, id: 6 });
    await run.done;
    expect(chat.chats.answerStreaming("h2h")).toBe(false);
    // Each answer of the run carries a date: the ended turn its end, the last the result's.
    const answers = chat.chats.chatsOf("h2h")!.filter((c) => c.role === "assistant");
    expect(answers.map((c) => c.dateCreated instanceof Date)).toEqual([true, true, true]);
    expect(answers.at(-1)!.dateCreated).toEqual(new Date(RESULT.dateCreated));
  });

  it("says in words when a Stop cannot be sent", async () => {
    await twoSessions();
    const a = await started("submit_user_prompt", () => chat.chats.submitPrompt(prompt("q"), "m", "normal"));
    a.send({ type: "responseInfo", id: 5 });
    bridge.emitFailure = "Shell(ChannelClosed)";
    chat.chats.stopGeneration("normal");
    await flush();
    expect(texts("error")).toEqual(["The answer could not be stopped. Shell(ChannelClosed)"]);
    a.result.resolve({ ...RESULT, id: 5 });
    await a.done;
  });
});

describe("answers that did not finish", () => {
  it("show that they broke off when the call ends without their end", async () => {
    await openSession([]);
    const { send, result, done } = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "m", "normal"),
    );
    send({ type: "responseInfo", id: 2 });
    send({ type: "text", chunk: "half" });
    result.resolve({ ...RESULT, id: 2 });
    await done;
    expect(chat.chats.lastChat("normal")).toMatchObject({ status: "not sent", failure: BROKE_OFF });
  });

  it("say why a call failed before any answer existed, and only then", async () => {
    await openSession([chatRecord(1), chatRecord(2, { role: "assistant" })]);
    bridge.on("regenerate_response", () => {
      throw "Invalid prompt role";
    });
    await expect(chat.chats.regenerateChat(1, "normal")).rejects.toBe("Invalid prompt role");
    bridge.on("switch_branch", () => {
      throw "Not exists";
    });
    await expect(chat.chats.applyBranchSwitch(7, "normal")).rejects.toBe("Not exists");
    expect(texts("error")).toEqual([
      "The answer could not be regenerated. Invalid prompt role",
      "The other version could not be shown. This item no longer exists; it may have been deleted.",
    ]);

    // A stopped regeneration rejects too; its bubble already shows it, so nothing more is said.
    const { send, result, done } = await started("regenerate_response", () => chat.chats.regenerateChat(2, "normal"));
    send({ type: "responseInfo", id: 9 });
    send({ type: "canceled", message: "Canceled by user." });
    result.reject("Chat stopped by user");
    await expect(done).rejects.toBe("Chat stopped by user");
    expect(texts("error")).toHaveLength(2);
  });
});

describe("the model an answer names", () => {
  it("is the session's own, which the back end asks, also when the picker resolves another", async () => {
    await useModels(bridge, ["llama3:8b"]);
    await openSession(
      [chatRecord(1), chatRecord(2, { role: "assistant", model: "gone:1b" })],
      sessionRecord(1, { currentModel: "gone:1b" }),
    );
    const submit = await started("submit_user_prompt", () =>
      chat.chats.submitPrompt(prompt("q"), "llama3:8b", "normal"),
    );
    submit.send({ type: "responseInfo", id: 4 });
    expect(chat.chats.lastChat("normal")!.model).toBe("gone:1b");
    submit.send({ type: "done" });
    submit.result.resolve({ ...RESULT, id: 4 });
    await submit.done;

    const edit = await started("submit_user_prompt", () =>
      chat.chats.editAndResubmit({ text: "again" }, 1, "llama3:8b", "normal"),
    );
    edit.send({ type: "userPrompt", id: 5, timestamp: 1 });
    edit.send({ type: "responseInfo", id: 6 });
    expect(chat.chats.lastChat("normal")!.model).toBe("gone:1b");
  });

  it("refuses a blank edit in mode normal, sending nothing", async () => {
    await openSession([chatRecord(1), chatRecord(2, { role: "assistant" })]);
    await expect(chat.chats.editAndResubmit({ text: " \n " }, 1, "m", "normal")).rejects.toBe(EMPTY_EDIT);
    expect(bridge.callsOf("submit_user_prompt")).toHaveLength(0);
  });
});
