import { sessionAgent } from "~/test/agents";
import { freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import type { FakeBridge } from "~/test/fakeBridge";
import type { Chat } from "./chatHistory";
import {
  addSessionAgent,
  agentDeletionImpact,
  deletesNothing,
  ensureHeadToHeadSession,
  getSessionAgent,
  SessionAgentSchema,
  updateSessionAgent,
} from "./headToHead";
import { validate } from "~/lib/validate";

let bridge: FakeBridge;
let chat: FreshChat;

beforeEach(() => {
  chat = freshChatState();
  bridge = chat.bridge;
});

describe("SessionAgent records", () => {
  it("trims texts, drops order and unknown keys, turns null into absent", () => {
    const agent = validate(
      SessionAgentSchema,
      sessionAgent(3, 9, { name: " Ann ", model: " m ", systemPrompt: null, templateId: null, extra: 1 }),
    );
    expect(agent).toEqual({
      id: 3,
      name: "Ann",
      model: "m",
      sessionId: 9,
      dateCreated: new Date("2026-01-02T03:04:05Z"),
    });
    expect(validate(SessionAgentSchema, sessionAgent(3, 9, { templateId: 4, name: "" }))).toMatchObject({
      templateId: 4,
      name: "",
    });
  });

  it.each([
    ["no session id", { ...sessionAgent(1, 1), sessionId: undefined }],
    ["a text template id", sessionAgent(1, 1, { templateId: "4" })],
    ["a date that does not parse", sessionAgent(1, 1, { dateCreated: "" })],
    ["a null model", sessionAgent(1, 1, { model: null })],
  ])("a record with %s fails the call", async (_, bad) => {
    bridge.on("get_session_agent", () => bad);
    await expect(getSessionAgent(1, 1)).rejects.toEqual(expect.any(String));
  });

  it("sends the arguments by their keys; null reads as none, and a null add fails", async () => {
    bridge.on("get_session_agent", () => null);
    bridge.on("update_session_agent", () => null);
    bridge.on("add_session_agent", () => null);
    await expect(getSessionAgent(2, 5)).resolves.toBeUndefined();
    await expect(updateSessionAgent(2, { systemPrompt: " x " })).resolves.toBeUndefined();
    await expect(addSessionAgent(4, 5)).rejects.toEqual(expect.any(String));
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["get_session_agent", { id: 2, sessionId: 5 }],
      ["update_session_agent", { id: 2, updateInfo: { systemPrompt: " x " } }],
      ["add_session_agent", { templateId: 4, sessionId: 5 }],
    ]);
  });
});

describe("ensureHeadToHeadSession", () => {
  it("creates a New Chat session with the resolved model only when none is current", async () => {
    await useModels(bridge, ["llama3:8b", "qwen3:4b"], "qwen3:4b");
    bridge.on("create_session", (args) =>
      sessionRecord(4, { mode: "h2h", title: args.title, currentModel: args.currentModel }),
    );
    const created = await ensureHeadToHeadSession(chat.sessions);
    expect(bridge.callsOf("create_session")[0].args).toEqual({
      currentModel: "qwen3:4b",
      title: "New Chat",
      mode: "h2h",
    });
    expect(chat.sessions.currentSession("h2h")).toBe(created);
    await expect(ensureHeadToHeadSession(chat.sessions)).resolves.toBe(created);
    expect(bridge.callsOf("create_session")).toHaveLength(1);
  });

  it("sends an empty model when none resolves", async () => {
    await useModels(bridge, []);
    bridge.on("create_session", (args) => sessionRecord(4, { mode: "h2h", currentModel: args.currentModel }));
    await ensureHeadToHeadSession(chat.sessions);
    expect(bridge.callsOf("create_session")[0].args).toMatchObject({ currentModel: "" });
  });
});

describe("agentDeletionImpact", () => {
  // A branch of an h2h run: user prompt, agent 1's system prompt, then marker/answer pairs.
  const chat = (id: number, agentId: number | null, versions?: number[]): Chat => ({
    id,
    role: agentId === null ? "system" : "assistant",
    content: "",
    status: "sent",
    agentId,
    versions,
  });
  const run = [
    chat(1, null),
    chat(2, 1),
    chat(3, null),
    chat(4, 1),
    chat(5, null),
    chat(6, 2),
    chat(7, null),
    chat(8, 1),
  ];

  it.each([
    [
      "the agent of the first turn: its system prompt and all after",
      run,
      1,
      { deleted: 7, total: 8, otherVersions: false },
    ],
    ["the second agent: from its first answer on", run, 2, { deleted: 3, total: 8, otherVersions: false }],
    ["an agent without turns", run, 9, { deleted: 0, total: 8, otherVersions: false }],
    ["an empty conversation", [], 1, { deleted: 0, total: 0, otherVersions: false }],
    [
      "a version beside the prompt may hold its turns",
      [chat(1, null, [1, 20]), ...run.slice(1)],
      9,
      { deleted: 0, total: 8, otherVersions: true },
    ],
    [
      "a version below its first turn goes anyway",
      [...run.slice(0, 7), chat(8, 1, [8, 30])],
      2,
      { deleted: 3, total: 8, otherVersions: false },
    ],
  ])("%s", (_, branch, agentId, impact) => {
    expect(agentDeletionImpact(branch, agentId)).toEqual(impact);
  });

  it("lets only an agent that takes nothing with it go without asking", () => {
    expect(deletesNothing({ deleted: 0, total: 8, otherVersions: false })).toBe(true);
    expect(deletesNothing({ deleted: 0, total: 8, otherVersions: true })).toBe(false);
    expect(deletesNothing({ deleted: 1, total: 8, otherVersions: false })).toBe(false);
  });
});
