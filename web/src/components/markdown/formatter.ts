// The page's side of the formatting worker: asks go out, each reply comes back to the block that
// asked. When the worker cannot be made or fails, every block is told, and shows its text plain.
import type { Ask, FormatReply, Reply, WarmReply } from "./formatProtocol";

/** Where asks go; `deliver` takes the replies and `fail` says the formatter is gone. */
export interface FormatterPort {
  post(ask: Ask): void;
}
export type MakePort = (deliver: (reply: Reply) => void, fail: () => void) => FormatterPort;

interface Asker {
  reply(reply: FormatReply): void;
  fail(): void;
}

const askers = new Map<number, Asker>();
const warmWaiters: ((reply: WarmReply) => void)[] = [];
let port: FormatterPort | null | undefined;
let makePort: MakePort = (deliver, fail) => {
  const worker = new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module" });
  worker.onmessage = (e: MessageEvent<Reply>) => deliver(e.data);
  worker.onerror = () => {
    worker.terminate();
    fail();
  };
  worker.onmessageerror = () => {
    worker.terminate();
    fail();
  };
  return { post: (ask) => worker.postMessage(ask) };
};
let nextDoc = 1;

function deliver(reply: Reply): void {
  if (reply.kind === "warmed") {
    for (const waiter of warmWaiters.splice(0)) waiter(reply);
    return;
  }
  askers.get(reply.doc)?.reply(reply);
}

function fail(): void {
  if (port === null) return;
  port = null;
  warmWaiters.length = 0;
  for (const asker of [...askers.values()]) asker.fail();
}

function thePort(): FormatterPort | null {
  if (port !== undefined) return port;
  try {
    port = makePort(deliver, fail);
  } catch {
    port = null;
  }
  return port;
}

/** Makes the formatter, ahead of the first ask. */
export function startFormatter(): void {
  thePort();
}

/** Whether the formatter is gone: text is shown plain then. */
export function formatterFailed(): boolean {
  return thePort() === null;
}

/** A new asking block; its replies and the formatter's failure go to `asker`. */
export function openDoc(asker: Asker): number {
  const doc = nextDoc++;
  askers.set(doc, asker);
  return doc;
}

/** The doc's replies and the formatter's failure go to `asker` from now on. */
export function handDoc(doc: number, asker: Asker): void {
  if (askers.has(doc)) askers.set(doc, asker);
}

/** The asking block is gone: nothing more comes to it, and the formatter forgets it (unless it did already). */
export function closeDoc(doc: number, drop = true): void {
  if (askers.delete(doc) && drop) forgetDoc(doc);
}

/** The formatter forgets what it gave the doc: its next ask is formatted afresh. */
export function forgetDoc(doc: number): void {
  try {
    port?.post({ kind: "drop", doc });
  } catch {
    fail();
  }
}

/** Sends an ask; false when the formatter is gone. */
export function ask(message: Ask): boolean {
  const p = thePort();
  if (!p) return false;
  try {
    p.post(message);
  } catch {
    fail();
    return false;
  }
  return true;
}

/** Formats the sample once, ahead of the first text; `done` gets the sample's nodes. */
export function warmFormatter(done: (reply: WarmReply) => void): void {
  warmWaiters.push(done);
  if (!ask({ kind: "warm" })) warmWaiters.length = 0;
}

/**
 * Where the asks go from now on (the tests, which have no workers, format in the page). Blocks
 * asking meanwhile are told the old formatter is gone.
 */
export function useFormatter(make: MakePort): void {
  for (const asker of [...askers.values()]) asker.fail();
  askers.clear();
  warmWaiters.length = 0;
  makePort = make;
  port = undefined;
}
