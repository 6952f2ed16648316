// The one syntax highlighter of the interface. In the program it runs in a worker of its own, so that
// loading a grammar, compiling its patterns and making the tokens of a long block take no frame from
// the page; in the tests, which have no workers, it runs in the page, one block a task.
import type { Highlighted, ThemeName } from "./highlightCore";
import type { HighlightAnswer, HighlightAsk } from "./highlightWorker";

export type { Highlighted, ThemeName };

const UNAVAILABLE = "The highlighter is not available.";

interface Waiting {
  resolve: (r: Highlighted) => void;
  reject: (reason: string) => void;
}

/** The worker; null once it could not be made or has failed (code then shows plain). */
let worker: Worker | null | undefined;
const waiting = new Map<number, Waiting>();
let nextId = 1;

function failAll(): void {
  for (const w of waiting.values()) w.reject(UNAVAILABLE);
  waiting.clear();
}

function theWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    const w = new Worker(new URL("./highlightWorker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<HighlightAnswer>) => {
      const answer = e.data;
      const entry = waiting.get(answer.id);
      if (!entry) return;
      waiting.delete(answer.id);
      if ("result" in answer) entry.resolve(answer.result);
      else entry.reject(answer.error);
    };
    w.onerror = () => {
      w.terminate();
      worker = null;
      failAll();
    };
    worker = w;
  } catch {
    worker = null;
  }
  return worker;
}

/** In the page, the last block's turn: blocks are highlighted one a task, so that frames come between them. */
let turns: Promise<void> = Promise.resolve();

function nextTurn(): Promise<void> {
  const turn = turns.then(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  turns = turn;
  return turn;
}

/** Highlights code; the language falls back to plain text when its grammar does not load. */
export async function highlight(code: string, lang: string, theme: ThemeName): Promise<Highlighted> {
  if (import.meta.env.MODE === "test") {
    const core = await import("./highlightCore");
    return core.highlightCode(code, lang, theme, nextTurn);
  }
  const w = theWorker();
  if (!w) throw UNAVAILABLE;
  const id = nextId++;
  const ask: HighlightAsk = { id, code, lang, theme };
  return new Promise<Highlighted>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    w.postMessage(ask);
  });
}
