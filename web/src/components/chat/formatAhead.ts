// Formatting ahead of a windowed list: the items just beyond the mounted rows, nearest first, are
// formatted into the renderer's cache while nothing streams, one a step right after a painted
// frame. Scrolling to them then only mounts them, and frames that mount no row take the formatting.
// A new set of mounted rows starts the walk again.
import { createEffect, on, onCleanup, untrack, type Accessor } from "solid-js";

/** Items formatted ahead on each side of the mounted rows. */
const AHEAD_ROWS = 40;
/** Work of one step: one item formatted, or items already formatted for this long. */
const AHEAD_STEP_MS = 4;

export interface FormatAheadOptions<K> {
  /** The keys of the mounted rows, in order. */
  shown: Accessor<readonly K[]>;
  /** Every key of the list, in order; read untracked. */
  keys: Accessor<readonly K[]>;
  /** The position of a key in the list. */
  index: (key: K) => number | undefined;
  /** While this holds the walk stops; the next set of mounted rows starts it again. Read untracked. */
  paused: () => boolean;
  /** Formats the item at a position; true when that took work, false when there was none to do. */
  format: (index: number, key: K) => boolean;
}

export function createFormatAhead<K>(options: FormatAheadOptions<K>): void {
  let walk = 0;
  const start = (shown: readonly K[]) => {
    const token = ++walk;
    const keys = untrack(options.keys);
    const first = shown.length ? options.index(shown[0]) : undefined;
    const last = shown.length ? options.index(shown[shown.length - 1]) : undefined;
    if (first === undefined || last === undefined) return;
    const order: number[] = [];
    for (let d = 1; d <= AHEAD_ROWS; d++) {
      if (last + d < keys.length) order.push(last + d);
      if (first - d >= 0) order.push(first - d);
    }
    let at = 0;
    const later = () => requestAnimationFrame(() => setTimeout(step, 0));
    const step = () => {
      if (token !== walk || untrack(options.paused)) return;
      const t0 = performance.now();
      while (at < order.length && performance.now() - t0 < AHEAD_STEP_MS) {
        const index = order[at++];
        if (options.format(index, keys[index])) break;
      }
      if (at < order.length) later();
    };
    later();
  };
  createEffect(on(options.shown, start));
  onCleanup(() => void walk++);
}

/**
 * The rows of a list that a view at `top`, `viewport` high, shows first, by their heights: those in
 * the viewport (`first`), then those within `beyond` pixels below it and above it, nearest first.
 * A `top` past the end stands at the end, as the scrolling element does.
 */
export function firstRows(
  heights: readonly number[],
  top: number,
  viewport: number,
  beyond: number,
): { first: number[]; then: number[] } {
  const offsets = [0];
  for (const h of heights) offsets.push(offsets[offsets.length - 1] + h);
  const total = offsets[heights.length];
  const from = Math.max(0, Math.min(top, total - viewport));
  const to = from + viewport;
  const first: number[] = [];
  const below: number[] = [];
  const above: number[] = [];
  for (let i = 0; i < heights.length && offsets[i] < to + beyond; i++) {
    const [t, b] = [offsets[i], offsets[i + 1]];
    if (b <= from - beyond) continue;
    if (b > from && t < to) first.push(i);
    else if (t >= to) below.push(i);
    else above.push(i);
  }
  above.reverse();
  const then: number[] = [];
  for (let k = 0; k < Math.max(below.length, above.length); k++) {
    if (k < below.length) then.push(below[k]);
    if (k < above.length) then.push(above[k]);
  }
  return { first, then };
}
