// A fake `window.__CORVALA__` for tests: records every call and answers from a script.
import type { BridgeEvent, CorvalaBridge, InvokeArgs } from "~/lib/ipc";

export interface RecordedCall {
  cmd: string;
  args: InvokeArgs;
}

type Answer = (args: InvokeArgs) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge implements CorvalaBridge {
  readonly calls: RecordedCall[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly channels = new Map<string, (message: unknown) => void>();
  readonly unlistened: { event: string; id: number }[] = [];
  private readonly answers = new Map<string, Answer[]>();
  private readonly listeners = new Map<string, Map<number, (event: BridgeEvent<unknown>) => void>>();
  private nextId = 1;
  emitFailure: string | undefined;

  /** Every call of `cmd` answers with `answer(args)`: a value, a promise, or a throw (rejection). */
  on(cmd: string, answer: Answer): this {
    this.answers.set(cmd, [answer]);
    return this;
  }

  /** The next call of `cmd` answers with this; later calls fall back to the last scripted answer. */
  once(cmd: string, answer: Answer): this {
    const list = this.answers.get(cmd) ?? [];
    list.unshift(answer);
    this.answers.set(cmd, list);
    return this;
  }

  /** The next call of `cmd` waits for the returned handle. */
  hold<T = unknown>(cmd: string): Deferred<T> {
    const d = deferred<T>();
    this.once(cmd, () => d.promise);
    return d;
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  invoke(cmd: string, args: InvokeArgs): Promise<unknown> {
    // What crosses the bridge is JSON text.
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as InvokeArgs });
    const list = this.answers.get(cmd);
    if (!list || list.length === 0) return Promise.reject(`Command ${cmd} not found`);
    const answer = list.length > 1 ? list.shift()! : list[0];
    try {
      return Promise.resolve(answer(args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  channel(onMessage: (message: unknown) => void): string {
    const ref = `__CHANNEL__:${this.nextId++}`;
    this.channels.set(ref, onMessage);
    return ref;
  }

  /** Delivers a message on a channel, as the back end would. */
  send(ref: string, message: unknown): void {
    const handler = this.channels.get(ref);
    if (!handler) throw new Error(`no channel ${ref}`);
    handler(message);
  }

  emit(event: string, payload?: unknown): Promise<void> {
    if (this.emitFailure !== undefined) return Promise.reject(this.emitFailure);
    this.emitted.push({ event, payload });
    return Promise.resolve();
  }

  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<number> {
    const id = this.nextId++;
    if (!this.listeners.has(event)) this.listeners.set(event, new Map());
    this.listeners.get(event)!.set(id, handler);
    return Promise.resolve(id);
  }

  unlisten(event: string, id: number): void {
    this.unlistened.push({ event, id });
    this.listeners.get(event)?.delete(id);
  }

  /** Fires a shell event to the page's listeners. */
  fire(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event)?.values() ?? [])]) handler({ event, payload });
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.__CORVALA__ = bridge;
  return bridge;
}

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
