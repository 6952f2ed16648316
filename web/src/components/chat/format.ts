// Texts of the chat view: thinking times and the speed and duration of an answer.
import type { Chat } from "~/stores/chatHistory";

const UNITS: [string, number][] = [
  ["y", 31_536_000_000],
  ["d", 86_400_000],
  ["h", 3_600_000],
  ["min", 60_000],
  ["s", 1_000],
  ["ms", 1],
];

// The fields that `Date.prototype.toLocaleString` shows, in a formatter made at the first date
// shown (making it loads the locale's data, which start-up does not need).
let dateTime: Intl.DateTimeFormat | undefined;

/** A chat's date as `toLocaleString` writes it. */
export function formatDateTime(date: Date): string {
  dateTime ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return dateTime.format(date);
}

/** A thinking time in milliseconds, in the largest unit not larger than it: "1.500 s", "2.00 h". */
export function formatThinkingTime(ms: number): string {
  const [unit, size] = UNITS.find(([, size]) => size <= ms) ?? UNITS[UNITS.length - 1];
  const decimals = ms <= 1_000 ? 0 : ms < 60_000 ? 3 : 2;
  return `${(ms / size).toFixed(decimals)} ${unit}`;
}

/** The heading of a finished thinking panel. */
export function thoughtForText(thoughtFor: number | undefined): string {
  return `Thought for ${thoughtFor ? formatThinkingTime(thoughtFor) : "some time"}`;
}

/** "42.5 tok/s · 3.2s", the one that exists, or "" for a sent answer. */
export function statsLine(chat: Pick<Chat, "evalCount" | "evalDuration" | "totalDuration">): string {
  const parts: string[] = [];
  const { evalCount, evalDuration, totalDuration } = chat;
  if (evalCount && evalDuration !== undefined && evalDuration > 0) {
    parts.push(`${(evalCount / (evalDuration / 1e9)).toFixed(1)} tok/s`);
  }
  if (totalDuration !== undefined && totalDuration > 0) {
    const ms = totalDuration / 1e6;
    if (ms < 1_000) parts.push(`${ms.toFixed(0)}ms`);
    else {
      const s = ms / 1_000;
      parts.push(s < 60 ? `${s.toFixed(1)}s` : `${(s / 60).toFixed(1)}m`);
    }
  }
  return parts.join(" · ");
}
