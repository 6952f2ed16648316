// Find in a conversation: the chats that match the query, the current match and the steps between
// matches, the highlights, and the shortcuts that open and close the find bar.
import { createEffect, createMemo, createSignal, on, onCleanup, untrack, type Accessor } from "solid-js";
import type { Chat } from "~/lib/records";

/** The ids of the chats whose content or thoughts contain the query (trimmed, any letter case). */
export function findMatches(chats: readonly Chat[], query: string): number[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  return chats
    .filter((c) => c.content.toLowerCase().includes(q) || (c.thoughts ?? "").toLowerCase().includes(q))
    .map((c) => c.id);
}

export interface FindOptions {
  chats: Accessor<readonly Chat[]>;
  /**
   * The view's element: Ctrl+F and Escape act while the focus is in its shortcut scope (the closest
   * `[data-chat-shortcut-scope="true"]`, else the element itself) or nowhere.
   */
  root: () => Element;
  /** Goes to the current match while the bar is open. */
  onMatch: (id: number) => void;
}

export interface Find {
  isOpen: Accessor<boolean>;
  query: Accessor<string>;
  setQuery(query: string): void;
  /** The current match's position from 1. */
  current: Accessor<number>;
  count: Accessor<number>;
  next(): void;
  previous(): void;
  open(): void;
  close(): void;
  /** Takes the bar's field, which opening focuses. */
  inputRef(el: HTMLInputElement): void;
  /** Whether the chat matches the query. */
  highlighted(id: number): boolean;
  /** Whether the chat is the current match of the open bar. */
  active(id: number): boolean;
}

export function createFind(options: FindOptions): Find {
  const [isOpen, setOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [matchIndex, setMatchIndex] = createSignal(0);
  const matches = createMemo(() => findMatches(options.chats(), query()));
  let input: HTMLInputElement | undefined;

  createEffect(on(query, () => setMatchIndex(0), { defer: true }));
  createEffect(() => {
    const count = matches().length;
    if (untrack(matchIndex) >= count) setMatchIndex(Math.max(0, count - 1));
  });
  // The matches are found again at each change of the chats (an answer streaming): only another
  // current match, or the bar opened, takes the view to it.
  const currentMatch = createMemo(() => matches()[matchIndex()]);
  createEffect(() => {
    const id = currentMatch();
    if (!isOpen() || id === undefined) return;
    options.onMatch(id);
  });
  const step = (delta: number) => {
    const count = matches().length;
    if (count === 0) return;
    setMatchIndex((i) => (i + delta + count) % count);
  };
  const open = () => {
    setOpen(true);
    queueMicrotask(() => {
      input?.focus();
      input?.select();
    });
  };

  const inScope = (): boolean => {
    const active = document.activeElement;
    if (!active || active === document.body) return true;
    const root = options.root();
    const scope = root.closest('[data-chat-shortcut-scope="true"]') ?? root;
    return scope.contains(active);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
      if (!inScope()) return;
      e.preventDefault();
      open();
    } else if (e.key === "Escape" && isOpen() && inScope()) {
      setOpen(false);
    }
  };
  window.addEventListener("keydown", onKeyDown);
  onCleanup(() => window.removeEventListener("keydown", onKeyDown));

  const matchSet = createMemo(() => new Set(matches()));

  return {
    isOpen,
    query,
    setQuery,
    current: () => matchIndex() + 1,
    count: () => matches().length,
    next: () => step(1),
    previous: () => step(-1),
    open,
    close: () => setOpen(false),
    inputRef: (el) => (input = el),
    highlighted: (id) => matchSet().has(id),
    active: (id) => isOpen() && currentMatch() === id,
  };
}
