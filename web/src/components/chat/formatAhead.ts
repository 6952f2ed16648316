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
