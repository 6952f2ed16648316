// Schema checks for the command results that the interface builds on. A result that does not
// match its schema rejects like a failed command, with the validator's description.
import * as v from "valibot";
import { invoke, type InvokeArgs } from "./ipc";

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/** The number written in text[from, to) in decimal digits; -1 when a character is not a digit. */
function digits(text: string, from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) {
    const d = text.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    n = n * 10 + d;
  }
  return n;
}

function utcDate(y: number, month: number, day: number, hour: number, minute: number, second: number, ms: number) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  return Date.UTC(y, month - 1, day, hour, minute, second, ms);
}

/** Reads RFC 3339 date-time text (any offset, any fraction length); null when it is not one. */
export function parseDateTime(text: string): Date | null {
  let time: number | null;
  // Whole seconds in UTC, as the back end writes every date, are read without the pattern: a long
  // branch has thousands of them.
  const sep = text[10];
  const zone = text[19];
  if (
    text.length === 20 &&
    text[4] === "-" &&
    text[7] === "-" &&
    text[13] === ":" &&
    text[16] === ":" &&
    (sep === "T" || sep === "t" || sep === " ") &&
    (zone === "Z" || zone === "z")
  ) {
    const y = digits(text, 0, 4);
    const hour = digits(text, 11, 13);
    const minute = digits(text, 14, 16);
    const second = digits(text, 17, 19);
    if (y < 0 || hour < 0 || minute < 0 || second < 0) return null;
    time = utcDate(y, digits(text, 5, 7), digits(text, 8, 10), hour, minute, second, 0);
  } else {
    const m = RFC3339.exec(text);
    if (!m) return null;
    const [, y, mo, d, h, mi, s, frac, z, sign, oh, om] = m;
    const ms = frac ? Number((frac + "00").slice(0, 3)) : 0;
    time = utcDate(Number(y), Number(mo), Number(d), Number(h), Number(mi), Number(s), ms);
    if (time !== null && !z) {
      const offset = (Number(oh) * 60 + Number(om)) * 60_000;
      time += sign === "+" ? -offset : offset;
    }
  }
  if (time === null) return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Date-time text, turned into a Date. */
export const dateTime = v.pipe(
  v.string(),
  v.rawTransform(({ dataset, addIssue, NEVER }) => {
    const date = parseDateTime(dataset.value);
    if (!date) {
      addIssue({ message: `Invalid date-time: ${JSON.stringify(dataset.value)}` });
      return NEVER;
    }
    return date;
  }),
);

/** A text that loses surrounding white space. */
export const trimmed = v.pipe(v.string(), v.trim());

/** An optional value: null (or a missing key) becomes absent. */
export function absent<S extends v.GenericSchema>(schema: S) {
  return v.pipe(
    v.nullish(schema),
    v.transform((value): v.InferOutput<S> | undefined => value ?? undefined),
  );
}

type OptionalKeys<T> = { [K in keyof T]: undefined extends T[K] ? K : never }[keyof T];
type Absentable<T> = { [K in Exclude<keyof T, OptionalKeys<T>>]: T[K] } & {
  [K in OptionalKeys<T>]?: Exclude<T[K], undefined>;
};
type Record_<T> = { [K in keyof Absentable<T>]: Absentable<T>[K] };

/** An object schema: unknown keys are dropped and absent values leave no key behind. */
export function record<E extends v.ObjectEntries>(entries: E) {
  return v.pipe(
    v.object(entries),
    v.transform((value) => {
      const out: Record<string, unknown> = {};
      for (const [k, val] of Object.entries(value)) {
        if (val !== undefined) out[k] = val;
      }
      return out as Record_<v.InferOutput<v.ObjectSchema<E, undefined>>>;
    }),
  );
}

/** Checks a value against a schema; throws the validator's description when it does not match. */
export function validate<S extends v.GenericSchema>(schema: S, value: unknown): v.InferOutput<S> {
  const result = v.safeParse(schema, value);
  if (!result.success) throw v.summarize(result.issues);
  return result.output;
}

/** Results with more items than this are read, checked and used in tasks of their own. */
const LONG_RESULT = 1000;
/**
 * Results with more than this wait for a frame instead: the engine runs a task queued meanwhile
 * before a frame that is due, and their steps would still follow one another without one.
 */
const LONGER_RESULT = 5000;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** After the next frame, or 50 ms when none comes (the page hidden). */
const afterFrame = () =>
  new Promise<void>((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 50);
  });

/**
 * Calls a command and checks its result; a mismatch rejects like a failed command. A long list
 * (a long branch's chats) is checked in a task after the one that read it, and handed on in the
 * task after that; a longer one after a frame each time, so that a frame is painted between them.
 */
export async function invokeValidated<S extends v.GenericSchema>(
  cmd: string,
  schema: S,
  args?: InvokeArgs,
): Promise<v.InferOutput<S>> {
  const raw = await invoke<unknown>(cmd, args);
  if (!Array.isArray(raw) || raw.length <= LONG_RESULT) return validate(schema, raw);
  const pause = raw.length > LONGER_RESULT ? afterFrame : nextTask;
  await pause();
  const out = validate(schema, raw);
  await pause();
  return out;
}
