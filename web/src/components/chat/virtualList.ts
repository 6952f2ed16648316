// A windowed list of rows of measured heights inside a scrolling element: only the rows in and
// near the viewport are mounted; the others are stood in for by two spacers whose heights come
// from the measured rows (by key) and an estimate for the rows never seen. When a row above the
// viewport changes height, the scroll position moves with it so that what is shown stays put.
import { createEffect, createMemo, createSignal, onCleanup, untrack, type Accessor } from "solid-js";

interface VirtualListOptions<K> {
  /** The rows' keys, in order. */
  keys: Accessor<readonly K[]>;
  /** The height to assume for a row that has not been measured; `index` is its place in `keys`. */
  estimate: (key: K, index: number) => number;
  /** The scrolling element. */
  scroller: Accessor<HTMLElement | undefined>;
  /** The element that holds the spacers and the rows. */
  list: Accessor<HTMLElement | undefined>;
  /** Pixels mounted beyond each edge of the viewport. */
  overscan?: number;
  /** Runs after measured heights changed the layout. */
  onLayout?: () => void;
}

interface VirtualList<K> {
  /** The keys of the mounted rows. */
  shown: Accessor<readonly K[]>;
  /** Heights of the spacers before and after the mounted rows. */
  before: Accessor<number>;
  after: Accessor<number>;
  /** A row's ref: measures it while it is mounted. */
  row(key: K): (el: HTMLElement) => void;
  /** A row's place among the keys. */
  index(key: K): number | undefined;
  /** The mounted element of a row. */
  element(key: K): HTMLElement | undefined;
  /** Mounts a row and scrolls it into view. */
  scrollToKey(key: K, behavior: ScrollBehavior, block?: ScrollLogicalPosition): void;
  /** Reads the scroll position again. */
  update(): void;
}

/** Pixels mounted beyond each edge of the viewport, unless the list is told otherwise. */
export const DEFAULT_OVERSCAN = 1000;

/** The first index whose offset is greater than `y` (offsets ascending, offsets[0] = 0). */
function indexAt(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function createVirtualList<K>(options: VirtualListOptions<K>): VirtualList<K> {
  const fullOverscan = options.overscan ?? DEFAULT_OVERSCAN;
  // A list that has just been filled (or now starts with another row) shows the viewport first and
  // the rows beyond it once that has been painted, so that its first paint waits for no more rows
  // than it shows.
  let overscan = fullOverscan;
  let widen: number | undefined;
  const heights = new Map<K, number>();
  const elements = new Map<K, HTMLElement>();
  const keyOf = new Map<Element, K>();
  const [measured, setMeasured] = createSignal(0);
  const [range, setRange] = createSignal(
    { start: 0, end: 0 },
    { equals: (a, b) => a.start === b.start && a.end === b.end },
  );

  const indexOfKey = createMemo(() => {
    const map = new Map<K, number>();
    options.keys().forEach((k, i) => map.set(k, i));
    return map;
  });

  /** offsets[i]: the top of row i within the list; offsets[n]: the list's full height. */
  const offsets = createMemo(() => {
    measured();
    const keys = options.keys();
    const out = new Float64Array(keys.length + 1);
    for (let i = 0; i < keys.length; i++) out[i + 1] = out[i] + (heights.get(keys[i]) ?? options.estimate(keys[i], i));
    return out;
  });

  const listTop = (scroller: HTMLElement, list: HTMLElement) =>
    list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;

  const update = () => {
    const scroller = options.scroller();
    const list = options.list();
    const offs = untrack(offsets);
    const n = offs.length - 1;
    if (!scroller || !list || n === 0) {
      setRange({ start: 0, end: n });
      return;
    }
    const top = scroller.scrollTop - listTop(scroller, list);
    const from = top - overscan;
    const to = top + scroller.clientHeight + overscan;
    let start = Math.min(indexAt(offs, Math.max(0, from)), n - 1);
    let end = Math.max(start + 1, Math.min(n, indexAt(offs, to) + 1));
    // Scrolled past what the estimates cover: show the end of the list.
    if (offs[start] > to) start = Math.max(0, end - 1);
    end = Math.min(n, end);
    setRange({ start, end });
  };

  const shown = createMemo(() => {
    const { start, end } = range();
    return options.keys().slice(start, end);
  });
  const before = () => offsets()[Math.min(range().start, offsets().length - 1)];
  const after = () => {
    const offs = offsets();
    const n = offs.length - 1;
    return offs[n] - offs[Math.min(range().end, n)];
  };

  // ---- Measuring ----
  const observer = new ResizeObserver((entries) => {
    const scroller = options.scroller();
    const list = options.list();
    const offs = offsets();
    const index = indexOfKey();
    const viewTop = scroller && list ? scroller.scrollTop - listTop(scroller, list) : 0;
    let shift = 0;
    let changed = false;
    for (const entry of entries) {
      const key = keyOf.get(entry.target);
      if (key === undefined) continue;
      const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
      // No height is a row not laid out (the list hidden, or going away): kept, it would hide the
      // row for good, since a row that takes no room is never mounted again to be measured anew.
      if (height === 0) continue;
      const i = index.get(key);
      if (i === undefined) continue;
      const old = heights.get(key) ?? options.estimate(key, i);
      if (height === old) continue;
      heights.set(key, height);
      changed = true;
      // A row wholly above the viewport moves everything shown.
      if (offs[i] + old <= viewTop) shift += height - old;
    }
    if (!changed) return;
    setMeasured((v) => v + 1);
    if (shift !== 0 && scroller) scroller.scrollTop += shift;
    update();
    options.onLayout?.();
  });
  onCleanup(() => observer.disconnect());

  const row = (key: K) => (el: HTMLElement) => {
    elements.set(key, el);
    keyOf.set(el, key);
    observer.observe(el);
    onCleanup(() => {
      observer.unobserve(el);
      keyOf.delete(el);
      if (elements.get(key) === el) elements.delete(key);
    });
  };

  // ---- Following the scroller ----
  createEffect(() => {
    const scroller = options.scroller();
    if (!scroller) return;
    let width = scroller.clientWidth;
    const onScroll = () => update();
    scroller.addEventListener("scroll", onScroll, { passive: true });
    const resize = new ResizeObserver(() => {
      // Other widths wrap text otherwise: what was measured no longer holds.
      if (scroller.clientWidth !== width) {
        width = scroller.clientWidth;
        heights.clear();
        setMeasured((v) => v + 1);
      }
      update();
    });
    resize.observe(scroller);
    onCleanup(() => {
      scroller.removeEventListener("scroll", onScroll);
      resize.disconnect();
    });
  });
  createEffect((shownFirst: K | undefined) => {
    offsets();
    const first = untrack(options.keys)[0];
    options.list();
    const viewport = untrack(options.scroller)?.clientHeight ?? 0;
    if (first !== undefined && first !== shownFirst && viewport > 0) {
      overscan = 0;
      if (widen !== undefined) cancelAnimationFrame(widen);
      // The next frame paints the rows shown first; the one after mounts the rest.
      widen = requestAnimationFrame(() => {
        widen = requestAnimationFrame(() => {
          widen = undefined;
          overscan = fullOverscan;
          update();
        });
      });
    }
    update();
    return first;
  }, undefined);
  onCleanup(() => {
    if (widen !== undefined) cancelAnimationFrame(widen);
  });

  const scrollToKey = (key: K, behavior: ScrollBehavior, block: ScrollLogicalPosition = "center") => {
    const scroller = options.scroller();
    const list = options.list();
    const i = indexOfKey().get(key);
    if (!scroller || !list || i === undefined) return;
    if (!elements.has(key)) {
      // Jump near the row first, so that it and its neighbours are mounted and measured.
      const offs = offsets();
      const middle = listTop(scroller, list) + (offs[i] + offs[i + 1]) / 2;
      scroller.scrollTop = Math.max(0, middle - scroller.clientHeight / 2);
      update();
    }
    // Once the rows are rendered (a call from inside an effect renders them after it).
    queueMicrotask(() => {
      const el = elements.get(key);
      if (el && typeof el.scrollIntoView === "function") el.scrollIntoView({ behavior, block });
    });
  };

  return {
    shown,
    before,
    after,
    row,
    index: (key) => indexOfKey().get(key),
    element: (key) => elements.get(key),
    scrollToKey,
    update,
  };
}
