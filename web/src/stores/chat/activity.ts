// What the chat flows have under way, per session: the calls that change a session's branch
// (prompts, edits, regenerations, version switches), the answers that are streaming, and stopping
// one session's answer. Sessions are told apart by id (unique across both modes).
import { createSignal } from "solid-js";
import { emit } from "~/lib/ipc";
import { notifyFailure } from "~/lib/notify";
import type { SessionStores } from "../sessions";
import type { SessionMode } from "../sessionMode";
import type { ChatState } from "./state";

/** What a call does: a prompt sent from the form, another call that streams, or a version switch. */
export type CallKind = "prompt" | "stream" | "switch";

interface CallActivity {
  mode: SessionMode;
  /** The session the call changes; undefined while a prompt's new session is being created. */
  sessionId: number | undefined;
  kind: CallKind;
  /** The answer the call generates, the latest of an h2h run; kept from its creation to the call's end. */
  answerId?: number;
  /** Its session was deleted: the call's outcome is not reported. */
  discarded?: true;
}

interface AnswerActivity {
  mode: SessionMode;
  sessionId: number | undefined;
  answerId: number;
}

type Entries<T> = ReadonlyMap<symbol, T>;

function put<T>(set: (next: (all: Entries<T>) => Entries<T>) => void, token: symbol, value: T): void {
  set((all) => new Map(all).set(token, value));
}

function drop<T>(set: (next: (all: Entries<T>) => Entries<T>) => void, token: symbol): void {
  set((all) => {
    if (!all.has(token)) return all;
    const next = new Map(all);
    next.delete(token);
    return next;
  });
}

/** The event that stops one answer's generation and no other. */
export function answerCancelEvent(answerId: number): string {
  return `cancel-gen/${answerId}`;
}

/** A call under way, as its flow sees it. */
export interface CallHandle {
  /** The call now changes this session (a prompt's session, once created). */
  setSession(sessionId: number): void;
  /** Whether the call's session was deleted while it ran. */
  discarded(): boolean;
}

export type Activity = ReturnType<typeof createActivity>;

/** Nothing under way. */
export function createActivity({ sessions, state }: { sessions: SessionStores; state: ChatState }) {
  const { currentSession } = sessions;
  const { shownSessionId } = state;
  const [calls, setCalls] = createSignal<Entries<CallActivity>>(new Map());
  const [answers, setAnswers] = createSignal<Entries<AnswerActivity>>(new Map());
  const [sends, setSends] = createSignal<Record<SessionMode, number>>({ normal: 0, h2h: 0 });

  /** The session whose chats the mode shows, else its current one (undefined for a new chat). */
  function shownSession(mode: SessionMode): number | undefined {
    return shownSessionId(mode) ?? currentSession(mode)?.id;
  }

  function callsOf(mode: SessionMode, sessionId: number | undefined): CallActivity[] {
    return [...calls().values()].filter((c) => c.mode === mode && c.sessionId === sessionId);
  }

  function answersOf(mode: SessionMode, sessionId: number | undefined): AnswerActivity[] {
    return [...answers().values()].filter((a) => a.mode === mode && a.sessionId === sessionId);
  }

  /**
   * Whether a call that changes this session's branch is under way: its other changes wait. By
   * default the session the mode shows.
   */
  function chatBusy(mode: SessionMode, sessionId: number | undefined = shownSession(mode)): boolean {
    return callsOf(mode, sessionId).length > 0;
  }

  /** Whether this session has an answer under way: from its creation to the end of its call. */
  function answerStreaming(mode: SessionMode, sessionId: number | undefined = shownSession(mode)): boolean {
    return answersOf(mode, sessionId).length > 0 || callsOf(mode, sessionId).some((c) => c.answerId !== undefined);
  }

  /** Whether a prompt sent from the form to this session waits for its answer to be created. */
  function promptPending(mode: SessionMode, sessionId: number | undefined): boolean {
    return callsOf(mode, sessionId).some((c) => c.kind === "prompt" && c.answerId === undefined);
  }

  /** Whether this session is generating: a prompt, an edit or a regeneration of it is under way. */
  function sessionGenerating(mode: SessionMode, sessionId: number): boolean {
    return callsOf(mode, sessionId).some((c) => c.kind !== "switch") || answersOf(mode, sessionId).length > 0;
  }

  /** Runs a call that changes a session's branch; the session is busy until it has ended. */
  async function whileBusy<T>(
    mode: SessionMode,
    sessionId: number | undefined,
    kind: CallKind,
    work: (handle: CallHandle) => Promise<T>,
  ): Promise<T> {
    const token = Symbol("call");
    put(setCalls, token, { mode, sessionId, kind });
    const handle: CallHandle = {
      setSession(id) {
        const entry = calls().get(token);
        if (entry && entry.sessionId !== id) put(setCalls, token, { ...entry, sessionId: id });
      },
      discarded: () => calls().get(token)?.discarded === true,
    };
    try {
      return await work(handle);
    } finally {
      drop(setCalls, token);
    }
  }

  /**
   * Marks an answer as streaming; the returned function ends the mark (once). The calls that stream
   * into that session take it as the answer that Stop ends.
   */
  function answerStarted(mode: SessionMode, sessionId: number | undefined, answerId: number): () => void {
    const token = Symbol("answer");
    put(setAnswers, token, { mode, sessionId, answerId });
    setCalls((all) => {
      let next: Map<symbol, CallActivity> | undefined;
      for (const [key, c] of all) {
        if (c.mode !== mode || c.sessionId !== sessionId || c.kind === "switch") continue;
        next ??= new Map(all);
        next.set(key, { ...c, answerId });
      }
      return next ?? all;
    });
    return () => drop(setAnswers, token);
  }

  /** Counts the prompts, edits and regenerations sent in a mode: the view follows each to the bottom. */
  function sendCount(mode: SessionMode): number {
    return sends()[mode];
  }

  function noteSend(mode: SessionMode): void {
    setSends((all) => ({ ...all, [mode]: all[mode] + 1 }));
  }

  /** Stops this session's answer (by default the shown session's); other sessions' answers go on. */
  function stopGeneration(mode: SessionMode, sessionId: number | undefined = shownSession(mode)): void {
    const ids = new Set<number>();
    for (const c of callsOf(mode, sessionId)) if (c.answerId !== undefined) ids.add(c.answerId);
    for (const a of answersOf(mode, sessionId)) ids.add(a.answerId);
    for (const id of ids) {
      void emit(answerCancelEvent(id)).catch((err: unknown) => notifyFailure(err, "The answer could not be stopped."));
    }
  }

  /**
   * A session was deleted: its answers under way are stopped, and what becomes of its calls is not
   * reported (their rows are gone with it, which the user asked for). Its id may be given to a new
   * session: only the calls under way now are marked.
   */
  function sessionDeleted(mode: SessionMode, sessionId: number): void {
    setCalls((all) => {
      let next: Map<symbol, CallActivity> | undefined;
      for (const [key, c] of all) {
        if (c.mode !== mode || c.sessionId !== sessionId) continue;
        next ??= new Map(all);
        next.set(key, { ...c, discarded: true });
      }
      return next ?? all;
    });
    stopGeneration(mode, sessionId);
  }

  return {
    chatBusy,
    answerStreaming,
    promptPending,
    sessionGenerating,
    whileBusy,
    answerStarted,
    sendCount,
    noteSend,
    stopGeneration,
    sessionDeleted,
  };
}
