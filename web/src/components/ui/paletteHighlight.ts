// The highlighted entry of a command palette: the first of its entries at the start and whenever
// they change, moved by the arrow keys (round the ends) and by the pointer, chosen with Enter.
import { createEffect, createSignal, on } from "solid-js";

export function createPaletteHighlight<T>(entries: () => readonly T[], choose: (entry: T) => void) {
  const [at, setAt] = createSignal(0);
  let list: HTMLElement | undefined;
  createEffect(on(entries, () => setAt(0), { defer: true }));

  const current = (): T | undefined => {
    const all = entries();
    return all.length === 0 ? undefined : all[Math.min(at(), all.length - 1)];
  };

  return {
    /** The element that holds the entries; the highlighted one is kept in its view. */
    setList(el: HTMLElement) {
      list = el;
    },
    isHighlighted: (entry: T) => current() === entry,
    /** The pointer over an entry highlights it. */
    point(entry: T) {
      const index = entries().indexOf(entry);
      if (index >= 0 && index !== at()) setAt(index);
    },
    /** The keys of the palette's search field: arrows move, Enter chooses. */
    onKeyDown(event: KeyboardEvent) {
      const count = entries().length;
      if (event.key === "Enter") {
        const entry = current();
        if (entry === undefined) return;
        event.preventDefault();
        choose(entry);
      } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && count > 0) {
        event.preventDefault();
        const from = Math.min(at(), count - 1);
        setAt(event.key === "ArrowDown" ? (from + 1) % count : (from - 1 + count) % count);
        const option = list?.querySelector<HTMLElement>('[role=option][aria-selected="true"]');
        if (typeof option?.scrollIntoView === "function") option.scrollIntoView({ block: "nearest" });
      }
    },
  };
}
