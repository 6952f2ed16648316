// The consumer of one call's channel: turns its StreamEvent messages into changes of the branch of
// the call's own session. Text is batched so that the view changes at most once per 33 ms.
import { answerTextChanged } from "~/lib/answerText";
import { notifyFailure } from "~/lib/notify";
import { METRIC_KEYS, StreamEventSchema, type Chat, type Metrics, type Prompt, type StreamEvent } from "~/lib/records";
import { validate } from "~/lib/validate";
import type { SessionMode } from "../sessionMode";
import type { CallHandle } from "./activity";
import type { ChatParts } from "./parts";

const FLUSH_DELAY_MS = 33;

/** What an answer shows when its call ended before the answer did. */
export const BROKE_OFF = "The answer broke off before it was complete.";
/** What a failed answer shows when the back end gave no reason. */
export const FAILED = "The answer could not be completed.";

export interface StreamOptions {
  /** Called when the answer has been created (at every turn in mode "h2h"). */
  onRespond?: () => void;
  /** The session whose branch the call changes; by default the one the mode shows. */
  sessionId?: number;
}

function extendVersions(old: Chat, newId: number): number[] {
  return old.versions ? [...old.versions, newId] : [old.id, newId];
}

/** The chunk of a "text" message, the bulk of a stream, checked without the schema's cost. */
function textChunk(message: unknown): string | undefined {
  if (typeof message !== "object" || message === null) return undefined;
  const { type, chunk } = message as { type?: unknown; chunk?: unknown };
  return type === "text" && typeof chunk === "string" ? chunk : undefined;
}

export class StreamHandler {
  readonly sessionId: number | undefined;
  readonly #sessions: ChatParts["sessions"];
  readonly #state: ChatParts["state"];
  readonly #activity: ChatParts["activity"];
  /** The answer being streamed, kept after its end for the call's result. */
  #responseId: number | undefined;
  /** Ends the answer's streaming mark; set between "responseInfo" and its end event. */
  #endStreaming: (() => void) | undefined;
  // The whole text of the answer so far: a branch read again in the middle of a stream gets it all.
  #content = "";
  #thoughts = "";
  #thinking = false;
  #thoughtFor: number | undefined;
  #dirty = false;
  /** Stops following the reads of the call's branch; set while the answer streams. */
  #unlistenReads: (() => void) | undefined;
  // The answer's text as told last (answerText), shown or not.
  #toldText = "";
  #timer: ReturnType<typeof setTimeout> | undefined;
  #regenerateFor: number | undefined;
  /** The call that streams through this handler, once it runs. */
  #call: CallHandle | undefined;

  constructor(
    parts: Pick<ChatParts, "sessions" | "state" | "activity">,
    private readonly mode: SessionMode,
    private readonly model: string | undefined,
    private readonly prompt: Prompt | undefined,
    private readonly options: StreamOptions = {},
    regenerateFor?: number,
  ) {
    this.#sessions = parts.sessions;
    this.#state = parts.state;
    this.#activity = parts.activity;
    this.sessionId = options.sessionId ?? this.#state.shownSessionId(mode) ?? this.#sessions.currentSession(mode)?.id;
    this.#regenerateFor = regenerateFor;
  }

  /** Takes the call that streams through this handler. */
  partOf(call: CallHandle): void {
    this.#call = call;
  }

  /** Whether the call created an answer. */
  get answerCreated(): boolean {
    return this.#responseId !== undefined;
  }

  /** Checks a channel message and hands it to the operation of its type. */
  handle(message: unknown): void {
    const chunk = textChunk(message);
    if (chunk !== undefined) return this.onStreamText(chunk);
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

  /** The call's session's chats, when the mode shows that session; created empty when it is current. */
  #chats(): Chat[] | undefined {
    if (this.sessionId === undefined) return undefined;
    const chats = this.#state.chatsOfSession(this.mode, this.sessionId);
    if (
      chats ||
      this.#state.shownSessionId(this.mode) !== undefined ||
      this.#sessions.currentSession(this.mode)?.id !== this.sessionId
    ) {
      return chats;
    }
    this.#state.showBranch(this.mode, this.sessionId, []);
    return this.#state.chatsOfSession(this.mode, this.sessionId);
  }

  /** Where the answer stands in the shown branch; -1 when it is not there. */
  #answerIndex(): number {
    const id = this.#responseId;
    const chats = this.#chats();
    if (id === undefined || !chats) return -1;
    const last = chats.length - 1;
    return last >= 0 && chats[last].id === id ? last : chats.findIndex((c) => c.id === id);
  }

  #patchAnswer(patch: Partial<Chat>): void {
    const at = this.#answerIndex();
    if (at >= 0) this.#state.patchChatAt(this.mode, at, patch);
  }

  #cancelTimer(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #flush(): void {
    this.#cancelTimer();
    if (!this.#dirty) return;
    this.#dirty = false;
    this.#tell(true);
    const at = this.#answerIndex();
    if (at < 0) return;
    const chat = this.#chats()![at];
    const patch: Partial<Chat> = {};
    if (chat.status !== "sending") patch.status = "sending";
    if (this.#thoughts && chat.thoughts !== this.#thoughts) patch.thoughts = this.#thoughts;
    if (chat.content !== this.#content) patch.content = this.#content;
    this.#state.patchChatAt(this.mode, at, patch);
  }

  #schedule(): void {
    if (this.#timer !== undefined) return;
    this.#timer = setTimeout(() => this.#flush(), FLUSH_DELAY_MS);
  }

  /** Replaces the chat being redone (and everything after it) by its new version. */
  #replaceFrom(id: number, make: (old: Chat) => Chat): boolean {
    const chats = this.#chats();
    const at = chats ? chats.findIndex((c) => c.id === id) : -1;
    if (!chats || at < 0) return false;
    this.#state.setChats(this.mode, [...chats.slice(0, at), make({ ...chats[at] })]);
    return true;
  }

  #append(chat: Chat): void {
    if (this.#chats()) this.#state.appendChat(this.mode, chat);
  }

  afterUserPromptSubmitted(id: number, timestamp: Date): void {
    const regenerateFor = this.#regenerateFor;
    this.#regenerateFor = undefined;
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
      return;
    }
    this.#append({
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
    this.#flush();
    this.#end();
    this.#responseId = id;
    this.#content = "";
    this.#toldText = "";
    this.#thoughts = "";
    this.#thinking = false;
    this.#thoughtFor = undefined;
    this.#endStreaming = this.#activity.answerStarted(this.mode, this.sessionId, id);
    this.#unlistenReads = this.#state.onBranchRead((mode, sessionId) => {
      if (mode === this.mode && sessionId === this.sessionId) this.#restore();
    });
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
        delete chat.failure;
        return chat;
      });
      if (!found) return;
    } else {
      const answer: Chat = { id, role: "assistant", content: "", status: "preparing", versions: [id], imageCount: 0 };
      if (this.model !== undefined) answer.model = this.model;
      this.#append(answer);
    }
    this.options.onRespond?.();
  }

  afterSystemPromptCreated(id: number, text: string): void {
    this.#append({ id, role: "system", content: text, status: "sent", imageCount: 0 });
  }

  /** Text outside an answer's stream (before its creation, after its end) is dropped. */
  onStreamText(chunk: string): void {
    if (!this.#endStreaming) return;
    if (this.#thinking) this.#thoughts += chunk;
    else this.#content += chunk;
    this.#dirty = true;
    this.#schedule();
  }

  onThoughtBegin(): void {
    this.#flush();
    if (!this.#endStreaming) return;
    this.#thinking = true;
    this.#patchAnswer({ thinking: true, status: "sending" });
  }

  onThoughtEnd(thoughtFor: number | undefined): void {
    this.#flush();
    if (!this.#endStreaming) return;
    this.#thinking = false;
    this.#thoughtFor = thoughtFor;
    this.#patchAnswer({ thinking: false, thoughtFor });
  }

  onCompleteTextStreaming(metrics: Metrics): void {
    this.#flush();
    // The answers of an h2h run but its last get no result of their own: each is dated at its end.
    if (this.#endStreaming) this.#patchAnswer({ status: "sent", dateCreated: new Date(), ...metrics });
    this.#end();
  }

  onFail(message: string): void {
    this.#flush();
    if (this.#endStreaming) this.#patchAnswer({ status: "not sent", failure: message || FAILED });
    this.#end();
    if (message && !this.#call?.discarded()) notifyFailure(message);
  }

  onCancel(): void {
    this.#flush();
    if (this.#endStreaming) this.#patchAnswer({ status: "not sent" });
    this.#end();
  }

  /**
   * The call ended: an answer still streaming never got its end, so it broke off; the answer the
   * result names takes the result's time. Nothing else is touched.
   */
  settle(result?: { id: number; dateCreated: Date }): void {
    this.#flush();
    if (this.#endStreaming) this.#patchAnswer({ status: "not sent", failure: BROKE_OFF });
    this.#end();
    if (!result || result.id !== this.#responseId) return;
    this.#patchAnswer({ dateCreated: result.dateCreated });
  }

  /**
   * The branch was read again while the answer streams: the back end holds the answer as stored
   * (empty and not completed), so what has come so far goes back in at once, not with the next chunk
   * (which a model that is still reading the prompt, or pauses, may be long in sending).
   */
  #restore(): void {
    const at = this.#answerIndex();
    if (at < 0) return;
    const started = this.#content !== "" || this.#thoughts !== "" || this.#thinking;
    const patch: Partial<Chat> = { status: started ? "sending" : "preparing", content: this.#content };
    if (this.#thoughts) patch.thoughts = this.#thoughts;
    if (this.#thinking) patch.thinking = true;
    if (this.#thoughtFor !== undefined) patch.thoughtFor = this.#thoughtFor;
    this.#state.patchChatAt(this.mode, at, patch);
  }

  /** Tells the answer's text, when it changed or the answer ended. */
  #tell(streaming: boolean): void {
    const id = this.#responseId;
    if (id === undefined || (streaming && this.#content === this.#toldText)) return;
    this.#toldText = this.#content;
    answerTextChanged(id, this.#content, streaming);
  }

  #end(): void {
    this.#cancelTimer();
    this.#dirty = false;
    if (this.#endStreaming) this.#tell(false);
    this.#endStreaming?.();
    this.#endStreaming = undefined;
    this.#unlistenReads?.();
    this.#unlistenReads = undefined;
  }
}
