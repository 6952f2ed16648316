// Typed wrapper over the page side of the bridge that the shell injects as `window.__CORVALA__`.
// This is the only module of the interface that touches that global.

export type InvokeArgs = Record<string, unknown>;

/** An event delivered by the bridge to a `listen` handler. */
export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

/** The page side of the bridge, as the shell's bootstrap script defines it. */
export interface CorvalaBridge {
  invoke(cmd: string, args: InvokeArgs): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): string;
  emit(event: string, payload?: unknown): Promise<void> | void;
  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void> | void;
}

declare global {
  interface Window {
    __CORVALA__?: CorvalaBridge;
  }
}

const MISSING_BRIDGE = "The Corvala bridge is not available";

function bridge(): CorvalaBridge {
  const b = window.__CORVALA__;
  if (!b) throw MISSING_BRIDGE;
  return b;
}

/** Text form of a rejection: the bridge rejects with plain strings; anything else is stringified. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * A per-call channel. Passed as a command argument it becomes the bridge's reference text; the
 * messages then arrive at `onmessage` in the order they were sent.
 */
export class Channel<T = unknown> {
  onmessage: (message: T) => void = () => {};
  #ref: string | undefined;

  /** The reference text, registered with the bridge on first use. */
  get reference(): string {
    if (this.#ref === undefined) {
      this.#ref = bridge().channel((message) => this.onmessage(message as T));
    }
    return this.#ref;
  }

  toJSON(): string {
    return this.reference;
  }
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** Copies the arguments into plain JSON-ready data, channels replaced by their references. */
function prepare(value: unknown): unknown {
  if (value instanceof Channel) return value.reference;
  if (Array.isArray(value)) return value.map(prepare);
  if (value !== null && typeof value === "object" && isPlainObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) {
      if (v !== undefined) out[k] = prepare(v);
    }
    return out;
  }
  return value;
}

/**
 * Calls a command by name. Resolves with its JSON result; rejects with the plain error text.
 * Shell plug-ins are called as `plugin:<name>|<command>`.
 */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let b: CorvalaBridge;
  let prepared: InvokeArgs;
  try {
    b = bridge();
    prepared = prepare(args) as InvokeArgs;
  } catch (err) {
    throw errorText(err);
  }
  try {
    return (await b.invoke(cmd, prepared)) as T;
  } catch (err) {
    throw errorText(err);
  }
}

/** Emits an event to the back end (the cancel events). */
export async function emit(event: string, payload?: unknown): Promise<void> {
  try {
    const b = bridge();
    await (payload === undefined ? b.emit(event) : b.emit(event, payload));
  } catch (err) {
    throw errorText(err);
  }
}

export type UnlistenFn = () => void;

/** Listens to an event of the shell; resolves with the function that stops listening. */
export async function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  let id: number;
  try {
    id = await bridge().listen(event, handler as (event: BridgeEvent<unknown>) => void);
  } catch (err) {
    throw errorText(err);
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    try {
      void Promise.resolve(bridge().unlisten(event, id)).catch(() => {});
    } catch {
      // The bridge is gone: nothing left to stop.
    }
  };
}
