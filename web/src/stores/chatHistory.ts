// ChatHistory: the current branch of each mode's current session, the flows that send prompts,
// edits and regenerations, and the StreamHandler that turns a call's channel messages into changes.
import * as v from "valibot";
import { createEffect, createMemo, createSignal, on } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { showError } from "~/components/ui/toast";
import { Channel, emit, invoke } from "~/lib/ipc";
import { absent, dateTime, invokeValidated, record, trimmed, validate } from "~/lib/validate";
import { settings } from "./settings";
import {
  createModeSession,
  currentSession,
  generateSessionTitle,
  refreshCurrentSession,
  refreshSession,
  reloadSessionList,
} from "./sessions";
import type { SessionMode } from "./sessionMode";

const integer = v.pipe(v.number(), v.integer());
const count = v.pipe(v.number(), v.integer(), v.minValue(0));

type ChatRole = "system" | "assistant" | "user" | "tool";
type ChatStatus = "preparing" | "sending" | "sent" | "not sent";

const METRIC_KEYS = [
  "totalDuration",
  "loadDuration",
  "promptEvalCount",
  "promptEvalDuration",
  "evalCount",
  "evalDuration",
] as const;
type MetricKey = (typeof METRIC_KEYS)[number];
type Metrics = { [K in MetricKey]?: number };

/** One chat of a branch as the interface holds it. Chats added by a stream carry fewer fields. */
export interface Chat extends Metrics {
  id: number;
  sessionId?: number;
  role: ChatRole;
  content: string;
  imageCount?: number | null;
  dateCreated?: Date;
  dateEdited?: Date;
  completed?: boolean;
  status: ChatStatus;
  agentId?: number | null;
  model?: string;
  versions?: number[];
  thinking?: boolean;
  thoughts?: string;
  thoughtFor?: number;
}

const ChatSchema = v.pipe(
  record({
    id: integer,
    sessionId: integer,
    role: v.picklist(["system", "assistant", "user", "tool"]),
    content: trimmed,
    imageCount: v.nullable(count),
    dateCreated: absent(dateTime),
    dateEdited: absent(dateTime),
    completed: v.boolean(),
    agentId: v.nullable(integer),
    model: absent(trimmed),
    versions: absent(v.array(integer)),
    thoughts: absent(trimmed),
    thoughtFor: absent(count),
    totalDuration: absent(count),
    loadDuration: absent(count),
    promptEvalCount: absent(count),
    promptEvalDuration: absent(count),
    evalCount: absent(count),
    evalDuration: absent(count),
  }),
  v.transform((chat): Chat => ({ ...chat, status: chat.completed ? "sent" : "not sent" })),
);

const ChatListSchema = v.array(ChatSchema);
const BranchSwitchSchema = v.tuple([v.nullable(integer), ChatListSchema]);

const SubmitResultSchema = v.object({ id: integer, dateCreated: dateTime });
type SubmitResult = v.InferOutput<typeof SubmitResultSchema>;

const metric = v.nullish(count);

const StreamEventSchema = v.variant("type", [
  v.object({ type: v.literal("userPrompt"), id: integer, timestamp: v.number() }),
  v.object({ type: v.literal("responseInfo"), id: integer }),
  v.object({ type: v.literal("systemPrompt"), id: integer, text: v.string() }),
  v.object({ type: v.literal("text"), chunk: v.string() }),
  v.object({ type: v.literal("thoughtBegin") }),
  v.object({ type: v.literal("thoughtEnd"), thoughtFor: v.nullish(v.number()) }),
  v.object({
    type: v.literal("done"),
    totalDuration: metric,
    loadDuration: metric,
    promptEvalCount: metric,
    promptEvalDuration: metric,
    evalCount: metric,
    evalDuration: metric,
  }),
  v.object({ type: v.literal("failure"), message: v.nullish(v.string()) }),
  v.object({ type: v.literal("canceled"), message: v.nullish(v.string()) }),
]);
type StreamEvent = v.InferOutput<typeof StreamEventSchema>;

/** The prompt that a submission carries: a copy of the draft. */
export interface Prompt {
  text: string;
  imagePaths?: string[];
  useSystemPrompt: boolean;
}

// ---- The store ------------------------------------------------------------------------------

interface ChatHistoryState {
  chatHistory: { normal?: { chats: Chat[] }; h2h?: { chats: Chat[] } };
  loading: boolean;
}

const [chatState, setChatState] = createStore<ChatHistoryState>({ chatHistory: {}, loading: false });

/** ChatHistory, read reactively. */
export const chatHistory: Readonly<ChatHistoryState> = chatState;

/** The chats of a mode's current branch; undefined while the mode has no current session. */
export function chatsOf(mode: SessionMode): Chat[] | undefined {
  return chatState.chatHistory[mode]?.chats;
}

/** The last chat of a mode's branch. */
export function lastChat(mode: SessionMode): Chat | undefined {
  const chats = chatsOf(mode);
  return chats && chats.length > 0 ? chats[chats.length - 1] : undefined;
}

function ensureHistory(mode: SessionMode): Chat[] {
  if (!chatState.chatHistory[mode]) setChatState("chatHistory", mode, { chats: [] });
  return chatState.chatHistory[mode]!.chats;
}

function setChats(mode: SessionMode, chats: Chat[]): void {
  setChatState("chatHistory", mode, "chats", chats);
}

function appendChat(mode: SessionMode, chat: Chat): void {
  const chats = ensureHistory(mode);
  setChatState("chatHistory", mode, "chats", chats.length, chat);
}

/** Merges fields into the last chat; a field set to undefined is removed. */
function patchLast(mode: SessionMode, patch: Partial<Chat>): void {
  const chats = chatsOf(mode);
  if (!chats || chats.length === 0) return;
  setChatState("chatHistory", mode, "chats", chats.length - 1, patch);
}

/** Forgets both modes' histories (tests start from a fresh interface). */
export function resetChatHistory(): void {
  setChatState("chatHistory", "normal", undefined);
  setChatState("chatHistory", "h2h", undefined);
  setChatState("loading", false);
  setPendingSessionSystemPrompt(undefined);
}

function extendVersions(old: Chat, newId: number): number[] {
  return old.versions ? [...old.versions, newId] : [old.id, newId];
}

function cancelGeneration(): void {
  void emit("cancel-gen").catch(() => {});
}

// ---- StreamHandler --------------------------------------------------------------------------

interface StreamCallbacks {
  onRespond?: () => void;
}

const FLUSH_DELAY_MS = 33;

/** The consumer of one call's channel. */
export class StreamHandler {
  #responseId: number | undefined;
  #content = "";
  #thoughts = "";
  #timer: ReturnType<typeof setTimeout> | undefined;
  #regenerateFor: number | undefined;

  constructor(
    private readonly mode: SessionMode,
    private readonly model: string | undefined,
    private readonly prompt: Prompt | undefined,
    private readonly callbacks: StreamCallbacks = {},
    regenerateFor?: number,
  ) {
    this.#regenerateFor = regenerateFor;
  }

  /** Checks a channel message and hands it to the operation of its type. */
  handle(message: unknown): void {
    let event: StreamEvent;
    try {
      event = validate(StreamEventSchema, message);
    } catch {
      return;
    }
    switch (event.type) {
      case "userPrompt":
        return this.afterUserPromptSubmitted(event.id, new Date(event.timestamp * 1000));
      case "responseInfo":
        return this.afterResponseCreated(event.id);
      case "systemPrompt":
        return this.afterSystemPromptCreated(event.id, event.text);
      case "text":
        return this.onStreamText(event.chunk);
      case "thoughtBegin":
        return this.onThoughtBegin();
      case "thoughtEnd":
        return this.onThoughtEnd(event.thoughtFor ?? undefined);
      case "done": {
        const metrics: Metrics = {};
        for (const key of METRIC_KEYS) metrics[key] = event[key] ?? undefined;
        return this.onCompleteTextStreaming(metrics);
      }
      case "failure":
        return this.onFail(event.message ?? "");
      case "canceled":
        return this.onCancel();
    }
  }

  #history(): Chat[] {
    return ensureHistory(this.mode);
  }

  #reset(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#content = "";
    this.#thoughts = "";
  }

  #answerIsLast(): boolean {
    const last = lastChat(this.mode);
    return last !== undefined && this.#responseId !== undefined && last.id === this.#responseId;
  }

  #flush(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    if (!this.#content && !this.#thoughts) return;
    if (!this.#answerIsLast()) {
      this.#reset();
      return;
    }
    const last = lastChat(this.mode)!;
    const patch: Partial<Chat> = {};
    if (last.status !== "sending") patch.status = "sending";
    if (this.#thoughts) {
      patch.thoughts = (last.thoughts ?? "") + this.#thoughts;
      this.#thoughts = "";
    }
    if (this.#content) {
      patch.content = last.content + this.#content;
      this.#content = "";
    }
    patchLast(this.mode, patch);
  }

  #schedule(): void {
    if (this.#timer !== undefined) return;
    this.#timer = setTimeout(() => this.#flush(), FLUSH_DELAY_MS);
  }

  /** Replaces the chat being redone (and everything after it) by its new version. */
  #replaceFrom(id: number, make: (old: Chat) => Chat): boolean {
    const chats = this.#history();
    const at = chats.findIndex((c) => c.id === id);
    if (at < 0) return false;
    setChats(this.mode, [...chats.slice(0, at), make({ ...chats[at] })]);
    return true;
  }

  afterUserPromptSubmitted(id: number, timestamp: Date): void {
    this.#reset();
    const regenerateFor = this.#regenerateFor;
    if (regenerateFor !== undefined) {
      this.#replaceFrom(regenerateFor, (old) => ({
        ...old,
        id,
        model: this.model ?? old.model,
        status: "sent",
        content: this.prompt?.text ?? "",
        dateCreated: timestamp,
        versions: extendVersions(old, id),
      }));
      this.#regenerateFor = undefined;
      return;
    }
    appendChat(this.mode, {
      id,
      role: "user",
      content: this.prompt?.text ?? "",
      status: "sent",
      dateCreated: timestamp,
      versions: [id],
      imageCount: this.prompt?.imagePaths?.length ?? 0,
    });
  }

  afterResponseCreated(id: number): void {
    this.#reset();
    this.#responseId = id;
    const regenerateFor = this.#regenerateFor;
    if (regenerateFor !== undefined) {
      const found = this.#replaceFrom(regenerateFor, (old) => {
        const chat: Chat = {
          ...old,
          id,
          status: "preparing",
          content: "",
          model: this.model ?? old.model,
          versions: extendVersions(old, id),
        };
        delete chat.thoughts;
        return chat;
      });
      if (!found) return;
    } else {
      const answer: Chat = { id, role: "assistant", content: "", status: "preparing", versions: [id], imageCount: 0 };
      if (this.model !== undefined) answer.model = this.model;
      appendChat(this.mode, answer);
    }
    this.callbacks.onRespond?.();
  }

  afterSystemPromptCreated(id: number, text: string): void {
    appendChat(this.mode, { id, role: "system", content: text, status: "sent", imageCount: 0 });
  }

  onStreamText(chunk: string): void {
    if (!this.#answerIsLast()) {
      cancelGeneration();
      return;
    }
    if (lastChat(this.mode)!.thinking) this.#thoughts += chunk;
    else this.#content += chunk;
    this.#schedule();
  }

  onThoughtBegin(): void {
    this.#flush();
    if (this.#answerIsLast()) patchLast(this.mode, { thinking: true, status: "sending" });
  }

  onThoughtEnd(thoughtFor: number | undefined): void {
    this.#flush();
    if (this.#answerIsLast()) patchLast(this.mode, { thinking: false, thoughtFor });
  }

  onCompleteTextStreaming(metrics: Metrics): void {
    this.#flush();
    if (this.#answerIsLast()) patchLast(this.mode, { status: "sent", ...metrics });
    this.#end();
  }

  onFail(message: string): void {
    this.#flush();
    if (this.#answerIsLast()) patchLast(this.mode, { status: "not sent" });
    this.#end();
    if (message) showError(message);
  }

  onCancel(): void {
    this.#flush();
    if (this.#answerIsLast()) patchLast(this.mode, { status: "not sent" });
    this.#end();
  }

  #end(): void {
    this.#responseId = undefined;
    this.#reset();
  }
}

function streamChannel(handler: StreamHandler): Channel<unknown> {
  const channel = new Channel<unknown>();
  channel.onmessage = (message) => handler.handle(message);
  return channel;
}

/** The result step of a call: the last chat is sent, at the time the call resolved. */
function applyResult(mode: SessionMode, result: SubmitResult): void {
  if (!lastChat(mode)) return;
  patchLast(mode, { status: "sent", dateCreated: result.dateCreated });
}

// ---- Branch loading -------------------------------------------------------------------------

export function getCurrentBranch(sessionId: number): Promise<Chat[]> {
  return invokeValidated("get_current_branch", ChatListSchema, { sessionId });
}

/** Follows the mode's current session: loads its branch whenever the session's id changes. */
export function loadBranch(mode: SessionMode): void {
  const sessionId = createMemo(() => currentSession(mode)?.id);
  createEffect(
    on(sessionId, (id) => {
      if (id === undefined) {
        setChatState("chatHistory", mode, undefined);
        return;
      }
      setChatState("loading", true);
      getCurrentBranch(id).then(
        (chats) => {
          // An answer for a session that is no longer current is not shown.
          if (currentSession(mode)?.id !== id) return;
          if (chatState.chatHistory[mode]) {
            setChatState("chatHistory", mode, "chats", reconcile(chats, { key: "id", merge: false }));
          } else {
            setChatState("chatHistory", mode, { chats });
          }
          setChatState("loading", false);
        },
        () => {},
      );
    }),
  );
}

/** Reads the mode's current branch again, for a change made outside the chat flows. */
export async function reloadBranch(mode: SessionMode): Promise<void> {
  const id = currentSession(mode)?.id;
  if (id === undefined) return;
  const chats = await getCurrentBranch(id);
  if (currentSession(mode)?.id !== id) return;
  setChatState("chatHistory", mode, { chats });
}

// ---- Session system prompt ------------------------------------------------------------------

const [pendingSessionSystemPrompt, setPendingSessionSystemPrompt] = createSignal<string | undefined>(undefined);

/** PendingSessionSystemPrompt: carried into the sessions that a submission creates. */
export { pendingSessionSystemPrompt };

export function loadPendingSessionSystemPrompt(mode: SessionMode): void {
  const session = currentSession(mode);
  if (!session) {
    setPendingSessionSystemPrompt(undefined);
    return;
  }
  invoke<string | null>("get_session_system_prompt", { sessionId: session.id }).then(
    (text) => setPendingSessionSystemPrompt(text ?? undefined),
    () => {},
  );
}

async function applyPendingSessionSystemPrompt(sessionId: number): Promise<void> {
  const text = pendingSessionSystemPrompt();
  if (text) await invoke("set_session_system_prompt", { sessionId, value: text });
}

// ---- Flows ----------------------------------------------------------------------------------

/** The title of a session created by a first prompt. */
export function newSessionTitle(prompt: Prompt): string {
  const firstLine = prompt.text.split("\n", 1)[0];
  if (firstLine) return firstLine;
  const images = prompt.imagePaths?.length ?? 0;
  return images > 1 ? "Images" : images === 1 ? "Image" : "New Chat";
}

function submitUserPrompt(
  sessionId: number,
  prompt: Prompt,
  handler: StreamHandler,
  parentId: number | null,
  mode: SessionMode,
): Promise<SubmitResult> {
  return invokeValidated("submit_user_prompt", SubmitResultSchema, {
    sessionId,
    prompt: { ...prompt },
    onStream: streamChannel(handler),
    parentId,
    reuseSiblingImages: true,
    mode,
  });
}

export async function submitPrompt(
  prompt: Prompt,
  model: string,
  mode: SessionMode,
  onRespond?: () => void,
): Promise<void> {
  let session = currentSession(mode);
  let created = false;
  if (!session) {
    session = await createModeSession(mode, model, newSessionTitle(prompt));
    created = true;
    await applyPendingSessionSystemPrompt(session.id);
    await reloadSessionList(mode);
  }
  const parentId = lastChat(mode)?.id ?? null;
  const handler = new StreamHandler(mode, model, prompt, { onRespond });
  const result = await submitUserPrompt(session.id, prompt, handler, parentId, mode);
  applyResult(mode, result);

  if (!created || mode !== "normal" || !settings["title-generation"].enabled) return;
  const answer = chatsOf(mode)?.find((c) => c.id === result.id && c.role === "assistant");
  const firstResponse = answer?.content.trim() ?? "";
  if (!firstResponse) return;
  const sessionId = session.id;
  const expectedCurrentTitle = session.title ?? "";
  void (async () => {
    try {
      await generateSessionTitle({ sessionId, expectedCurrentTitle, firstPrompt: prompt.text, firstResponse });
      await refreshSession(sessionId, mode);
      await refreshCurrentSession(mode);
      await reloadSessionList(mode);
    } catch {
      // A title is a nicety: failures leave the session as it is.
    }
  })();
}

export async function editAndResubmit(
  changes: { text: string },
  chatId: number,
  model: string,
  mode: SessionMode,
  onRespond?: () => void,
): Promise<void> {
  const session = currentSession(mode);
  if (!session) return;
  const chats = chatsOf(mode);
  if (!chats) throw "No chat history.";
  const at = chats.findIndex((c) => c.id === chatId);
  if (at < 0) throw "Original chat not found.";
  const parentId = at > 0 ? chats[at - 1].id : null;
  const base: Prompt = { text: chats[at].content.trim(), useSystemPrompt: false };
  const prompt: Prompt = { ...base, ...changes };
  const handler = new StreamHandler(mode, model, prompt, { onRespond }, chatId);
  const result = await submitUserPrompt(session.id, prompt, handler, parentId, mode);
  applyResult(mode, result);
}

export async function regenerateChat(chatId: number, mode: SessionMode, model?: string): Promise<void> {
  const session = currentSession(mode);
  if (!session) return;
  const handler = new StreamHandler(mode, model, undefined, {}, chatId);
  const result = await invokeValidated("regenerate_response", SubmitResultSchema, {
    sessionId: session.id,
    chatId,
    model,
    onStream: streamChannel(handler),
  });
  applyResult(mode, result);
}

export async function applyBranchSwitch(targetChatId: number, mode: SessionMode): Promise<void> {
  const [parentId, branch] = await invokeValidated("switch_branch", BranchSwitchSchema, { targetChatId });
  const chats = chatsOf(mode);
  if (!chats) return;
  let kept = 0;
  if (parentId !== null) {
    const at = chats.findIndex((c) => c.id === parentId);
    kept = at >= 0 ? at + 1 : 0;
  }
  setChats(mode, [...chats.slice(0, kept), ...branch]);
}

/** Stops every running generation. */
export function stopGeneration(): void {
  cancelGeneration();
}
