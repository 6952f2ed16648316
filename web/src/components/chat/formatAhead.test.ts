import { createRoot, createSignal } from "solid-js";
import { createFormatAhead, firstRows } from "./formatAhead";

beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "setTimeout", "performance"] }));
afterEach(() => vi.useRealTimers());

/** A list of `length` keys (key = position + 100) whose mounted rows the test sets. */
function walkOver(length: number, shownAt: number[], worked: (index: number) => boolean = () => true) {
  const keys = Array.from({ length }, (_, i) => i + 100);
  const [shown, setShown] = createSignal<number[]>(shownAt.map((i) => keys[i]));
  const [paused, setPaused] = createSignal(false);
  const formatted: number[] = [];
  const dispose = createRoot((dispose) => {
    createFormatAhead({
      shown,
      keys: () => keys,
      index: (key) => (keys.includes(key) ? key - 100 : undefined),
      paused,
      format: (index, key) => {
        expect(key).toBe(keys[index]);
        formatted.push(index);
        return worked(index);
      },
    });
    return dispose;
  });
  /** One step: a painted frame, then the task after it. */
  const step = () => {
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1);
  };
  return { formatted, step, setShown: (at: number[]) => setShown(at.map((i) => keys[i])), setPaused, dispose };
}

describe("createFormatAhead", () => {
  it.each([
    ["rows in the middle", 200, [100, 101, 102], [103, 99, 104, 98, 105, 97]],
    ["rows at the top", 200, [0, 1], [2, 3, 4, 5]],
    ["rows at the end", 5, [3, 4], [2, 1, 0]],
  ])("formats the items nearest to %s first, below before above", (_, length, shown, start) => {
    const { formatted } = walkOver(length, shown);
    vi.runAllTimers();
    expect(formatted.slice(0, start.length)).toEqual(start);
    expect(new Set(formatted).size).toBe(formatted.length);
    // At most 40 on each side, never a mounted one.
    const first = shown[0];
    const last = shown[shown.length - 1];
    expect(formatted.every((i) => (i > last && i <= last + 40) || (i < first && i >= first - 40))).toBe(true);
  });

  it("takes one formatting a step; items already formatted do not end a step", () => {
    // Only the items at even positions take work.
    const { formatted, step } = walkOver(50, [10], (index) => index % 2 === 0);
    expect(formatted).toEqual([]);
    step();
    expect(formatted).toEqual([11, 9, 12]);
    step();
    expect(formatted).toEqual([11, 9, 12, 8]);
  });

  it("stops while paused, and a new set of mounted rows starts the walk again from them", () => {
    const { formatted, step, setShown, setPaused, dispose } = walkOver(200, [100]);
    step();
    expect(formatted).toEqual([101]);
    setPaused(true);
    step();
    vi.runAllTimers();
    expect(formatted).toEqual([101]);

    setPaused(false);
    setShown([150]);
    step();
    step();
    expect(formatted).toEqual([101, 151, 149]);
    // The walk of the earlier rows never comes back.
    setShown([20]);
    step();
    expect(formatted).toEqual([101, 151, 149, 21]);

    dispose();
    vi.runAllTimers();
    expect(formatted).toEqual([101, 151, 149, 21]);
  });
});

describe("firstRows", () => {
  // Ten rows of 100 pixels.
  const heights = Array.from({ length: 10 }, () => 100);
  it.each([
    ["at the top", 0, 250, 150, [0, 1, 2], [3]],
    ["in the middle: below first, then above, nearest first", 450, 200, 200, [4, 5, 6], [7, 3, 8, 2]],
    ["past the end, as at the end", 5000, 250, 100, [7, 8, 9], [6]],
    ["on a row's edge: the row before is not in view", 300, 100, 0, [3], []],
  ])("%s", (_, top, viewport, beyond, first, then) => {
    expect(firstRows(heights, top, viewport, beyond)).toEqual({ first, then });
  });

  it("takes every row of a list shorter than the view, and none of an empty one", () => {
    expect(firstRows([40, 60], 0, 500, 1000)).toEqual({ first: [0, 1], then: [] });
    expect(firstRows([], 0, 500, 1000)).toEqual({ first: [], then: [] });
  });
});
