// What the chat flows have under way in each mode: the calls that change a branch (prompts, edits,
// regenerations, version switches) and the answers that are streaming; and stopping them.
import { createSignal } from "solid-js";
import { emit } from "~/lib/ipc";
import type { SessionMode } from "../sessionMode";

type PerMode<T> = Record<SessionMode, T>;

const [calls, setCalls] = createSignal<PerMode<ReadonlySet<symbol>>>({ normal: new Set(), h2h: new Set() });
const [answers, setAnswers] = createSignal<PerMode<ReadonlySet<symbol>>>({ normal: new Set(), h2h: new Set() });
const [sends, setSends] = createSignal<PerMode<number>>({ normal: 0, h2h: 0 });

function add(set: typeof setCalls, mode: SessionMode, token: symbol): void {
  set((all) => ({ ...all, [mode]: new Set(all[mode]).add(token) }));
}

function remove(set: typeof setCalls, mode: SessionMode, token: symbol): void {
  set((all) => {
    if (!all[mode].has(token)) return all;
    const next = new Set(all[mode]);
    next.delete(token);
    return { ...all, [mode]: next };
  });
}

/** Whether a call that changes the mode's branch is under way: its other changes wait. */
export function chatBusy(mode: SessionMode): boolean {
  return calls()[mode].size > 0;
}

/** Whether an answer of the mode is streaming (from its creation to its end). */
export function answerStreaming(mode: SessionMode): boolean {
  return answers()[mode].size > 0;
}

/** Runs a call that changes the mode's branch; the mode is busy until it has ended. */
export async function whileBusy<T>(mode: SessionMode, work: () => Promise<T>): Promise<T> {
  const token = Symbol("call");
  add(setCalls, mode, token);
  try {
    return await work();
  } finally {
    remove(setCalls, mode, token);
  }
}

/** Marks an answer as streaming; the returned function ends it (once). */
export function answerStarted(mode: SessionMode): () => void {
  const token = Symbol("answer");
  add(setAnswers, mode, token);
  return () => remove(setAnswers, mode, token);
}

/** Counts the prompts, edits and regenerations sent in a mode: the view follows each to the bottom. */
export function sendCount(mode: SessionMode): number {
  return sends()[mode];
}

export function noteSend(mode: SessionMode): void {
  setSends((all) => ({ ...all, [mode]: all[mode] + 1 }));
}

/** Stops every running generation. */
export function stopGeneration(): void {
  void emit("cancel-gen").catch(() => {});
}

/** Forgets what was under way. */
export function clearActivity(): void {
  setCalls({ normal: new Set(), h2h: new Set() });
  setAnswers({ normal: new Set(), h2h: new Set() });
}
