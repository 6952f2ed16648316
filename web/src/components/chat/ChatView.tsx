// The conversation of a mode's current session: bubbles, auto-scroll, "Jump to latest" and find.
import "./chat.css";
import ArrowDown from "lucide-solid/icons/arrow-down";
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronUp from "lucide-solid/icons/chevron-up";
import Search from "lucide-solid/icons/search";
import X from "lucide-solid/icons/x";
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, untrack } from "solid-js";
import { prerenderMarkdown } from "~/components/markdown/LazyMarkdown";
import { chatIdsOf, chatsOf, lastChat, peekChatsOf, sendCount, shownSessionId, type Chat } from "~/stores/chatHistory";
import { useSessionMode } from "~/stores/sessionMode";
import { Kbd, TooltipButton } from "./controls";
import { keepEditsOf } from "./bubble/bubbleState";
import { ChatRowContext, contentBreaks, contentCacheKey } from "./bubble/chatRow";
import { MessageBubble } from "./bubble/MessageBubble";
import { createVirtualList } from "./virtualList";

const NEAR_BOTTOM_PX = 96;
/** How long after a wheel turn, a touch move or a scrolling key a scroll counts as the user's. */
const USER_SCROLL_MS = 600;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);
/** Chats formatted ahead on each side of the mounted rows. */
const AHEAD_ROWS = 40;
/** Work of one step of formatting ahead: one chat formatted, or chats already formatted for this long. */
const AHEAD_STEP_MS = 4;

/** A guess at a bubble's height before it has been shown: its text wrapped at about 90 characters. */
export function estimateBubbleHeight(chat: Chat | undefined): number {
  if (!chat) return 80;
  if (chat.role === "tool") return 24;
  if (chat.role === "system") return 64;
  // The first 400 lines, scanned in place: opening a long branch estimates every chat of it.
  const text = chat.content;
  let lines = 0;
  for (let at = 0, count = 0; count < 400; count++) {
    const end = text.indexOf("\n", at);
    lines += 1 + Math.floor(((end < 0 ? text.length : end) - at) / 90);
    if (end < 0) break;
    at = end + 1;
  }
  return 88 + Math.min(lines, 2000) * 24 + (chat.thoughts ? 44 : 0) + ((chat.imageCount ?? 0) > 0 ? 176 : 0);
}

/** The ids of the chats whose content or thoughts contain the query (trimmed, any letter case). */
export function findMatches(chats: readonly Chat[], query: string): number[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  return chats
    .filter((c) => c.content.toLowerCase().includes(q) || (c.thoughts ?? "").toLowerCase().includes(q))
    .map((c) => c.id);
}

export function ChatGreeting() {
  return (
    <div class="flex min-h-[50vh] flex-1 flex-col items-center justify-center gap-4" data-part="greeting">
      <h2 class="text-3xl font-bold">Hello there! 👋</h2>
      <div class="grid grid-cols-[auto_auto] items-center gap-x-4 gap-y-2 text-sm text-muted-foreground">
        <span class="justify-self-end">
          <Kbd>Enter</Kbd>
        </span>
        <span>Send prompt</span>
        <span class="justify-self-end">
          <Kbd>Shift</Kbd> + <Kbd>Enter</Kbd>
        </span>
        <span>New line</span>
      </div>
    </div>
  );
}

export function FindBar(props: {
  query: string;
  current: number;
  count: number;
  inputRef: (el: HTMLInputElement) => void;
  onInput: (query: string) => void;
  onPrevious: () => void;
  onNext: () => void;
  onClose: () => void;
}) {
  return (
    <div
      class="sticky top-0 z-10 flex items-center gap-2 rounded-md border bg-background/95 px-2 py-1 shadow-sm"
      role="search"
    >
      <Search class="size-4 text-muted-foreground" />
      <input
        ref={props.inputRef}
        type="search"
        class="min-w-0 flex-1 bg-transparent text-sm outline-none"
        placeholder="Find in conversation"
        value={props.query}
        onInput={(e) => props.onInput(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          if (e.shiftKey) props.onPrevious();
          else props.onNext();
        }}
      />
      <span class="text-xs tabular-nums text-muted-foreground" data-part="find-counter">
        {props.count === 0 ? "0/0" : `${props.current}/${props.count}`}
      </span>
      <TooltipButton tooltip="Previous match" class="size-7" onClick={props.onPrevious}>
        <ChevronUp />
      </TooltipButton>
      <TooltipButton tooltip="Next match" class="size-7" onClick={props.onNext}>
        <ChevronDown />
      </TooltipButton>
      <TooltipButton tooltip="Close find" class="size-7" onClick={props.onClose}>
        <X />
      </TooltipButton>
    </div>
  );
}

/**
 * The classes of the element that ChatView scrolls, as a flex item that fills its column. Its size
 * and layout are contained, so a streamed answer growing inside it lays out and repaints only the
 * scrolling area, not the screen around it.
 */
export const CHAT_SCROLLER_CLASS = "min-h-0 flex-1 overflow-y-auto contain-size contain-layout";

/** Scrolls its parent element, which must be a block with its own scrolling. */
export function ChatView() {
  const mode = useSessionMode();
  const chats = () => chatsOf(mode) ?? [];
  let root!: HTMLDivElement;
  const [rows, setRows] = createSignal<HTMLDivElement>();

  // ---- Auto-scroll ----
  // The view follows a streaming answer until the user scrolls away from the bottom; growth of the
  // content, our own scrolls and the windowing's adjustments never end the following.
  const [container, setContainer] = createSignal<HTMLElement>();
  const [jumpVisible, setJumpVisible] = createSignal(false);
  let stickToBottom = true;
  let seenPreparing: number | undefined;
  let frame: number | undefined;
  let userScrollUntil = 0;
  let pointerHeld = false;
  /** Text was being formatted at the last layout: the next one is followed too. */
  let settling = false;

  const streaming = () => {
    const last = lastChat(mode);
    return last?.role === "assistant" && (last.status === "preparing" || last.status === "sending");
  };
  const nearBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
  const showJump = () => setJumpVisible(untrack(streaming) && !stickToBottom);
  const follow = () => {
    stickToBottom = true;
    setJumpVisible(false);
  };
  const reevaluate = () => {
    const el = container();
    if (!el) return;
    if (nearBottom(el)) stickToBottom = true;
    else if (pointerHeld || performance.now() < userScrollUntil) stickToBottom = false;
    showJump();
  };
  /** Where the view stands decides, for a view just attached or a conversation just shown. */
  const takePosition = () => {
    const el = container();
    if (!el) return;
    stickToBottom = nearBottom(el);
    showJump();
  };
  const userScrolls = () => (userScrollUntil = performance.now() + USER_SCROLL_MS);
  const onKeyScroll = (e: KeyboardEvent) => {
    const target = e.target as HTMLElement | null;
    if (SCROLL_KEYS.has(e.key) && !target?.closest("input, textarea, [contenteditable=true]")) userScrolls();
  };
  const onPointerDown = () => (pointerHeld = true);
  const onPointerUp = () => (pointerHeld = false);
  const scrollToBottom = (behavior: ScrollBehavior) => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = undefined;
      const el = container();
      if (!el) return;
      // Far away, a smooth scroll would mount every row on the way: jump instead.
      const far = el.scrollHeight - el.scrollTop - el.clientHeight > 3 * el.clientHeight;
      if (typeof el.scrollTo === "function")
        el.scrollTo({ top: el.scrollHeight, behavior: far ? "instant" : behavior });
      else el.scrollTop = el.scrollHeight;
    });
  };

  onMount(() => setContainer(root.parentElement ?? undefined));

  // ---- Windowing ----
  // Work over the whole branch follows which chats it holds and reads them untracked; a row reads
  // its own chat through the store, so that only the rows shown follow their chats' fields.
  const ids = createMemo(() => chatIdsOf(mode));
  // Worked out once per chat: the layout is summed again after every measurement.
  const estimates = new Map<number, number>();
  const list = createVirtualList<number>({
    keys: ids,
    estimate: (id, index) => {
      let h = estimates.get(id);
      if (h === undefined) estimates.set(id, (h = estimateBubbleHeight(peekChatsOf(mode)?.[index])));
      return h;
    },
    scroller: container,
    list: rows,
    // Rows measured at the bottom while an answer streams, or while text is still being formatted
    // (a fast answer's after its end), and once more after that: stay with it.
    onLayout: () => {
      const el = container();
      const formatting = !!rows()?.querySelector(".markdown-block[data-formatting]");
      if (el && stickToBottom && (untrack(streaming) || formatting || settling)) el.scrollTop = el.scrollHeight;
      settling = formatting;
    },
  });
  // ---- Formatting ahead ----
  // The chats just beyond the mounted rows, nearest first, are formatted into the renderer's cache
  // while nothing streams, one a step right after a painted frame: scrolling to them then only
  // mounts them, and frames that mount no row take the formatting. A new set of mounted rows starts
  // the walk again.
  let walk = 0;
  const formatAhead = (shown: readonly number[]) => {
    const token = ++walk;
    const keys = untrack(ids);
    const first = shown.length ? list.index(shown[0]) : undefined;
    const last = shown.length ? list.index(shown[shown.length - 1]) : undefined;
    if (first === undefined || last === undefined) return;
    const order: number[] = [];
    for (let d = 1; d <= AHEAD_ROWS; d++) {
      if (last + d < keys.length) order.push(last + d);
      if (first - d >= 0) order.push(first - d);
    }
    let at = 0;
    const later = () => requestAnimationFrame(() => setTimeout(step, 0));
    const step = () => {
      if (token !== walk || untrack(streaming)) return;
      const t0 = performance.now();
      while (at < order.length && performance.now() - t0 < AHEAD_STEP_MS) {
        const index = order[at++];
        const chat = peekChatsOf(mode)?.[index];
        if (!chat || chat.id !== keys[index] || chat.role === "tool") continue;
        if (prerenderMarkdown(chat.content, contentCacheKey(chat), contentBreaks(chat))) break;
      }
      if (at < order.length) later();
    };
    later();
  };
  createEffect(on(list.shown, formatAhead));
  onCleanup(() => void walk++);

  /** The row's chat; a row that is going away keeps the chat it showed. */
  const rowChat = (id: number) => {
    let last: Chat | undefined;
    return () => {
      const index = list.index(id);
      const chat = index === undefined ? undefined : chats()[index];
      if (chat?.id === id) last = chat;
      return last!;
    };
  };
  createEffect(() => {
    const el = container();
    if (!el) return;
    el.addEventListener("scroll", reevaluate, { passive: true });
    el.addEventListener("wheel", userScrolls, { passive: true });
    el.addEventListener("touchmove", userScrolls, { passive: true });
    el.addEventListener("pointerdown", onPointerDown);
    window.addEventListener("pointerup", onPointerUp);
    window.addEventListener("pointercancel", onPointerUp);
    window.addEventListener("keydown", onKeyScroll);
    takePosition();
    onCleanup(() => {
      el.removeEventListener("scroll", reevaluate);
      el.removeEventListener("wheel", userScrolls);
      el.removeEventListener("touchmove", userScrolls);
      el.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", onPointerUp);
      window.removeEventListener("keydown", onKeyScroll);
    });
  });
  onCleanup(() => {
    if (frame !== undefined) cancelAnimationFrame(frame);
  });

  createEffect(() => {
    const last = lastChat(mode);
    if (!last || last.role !== "assistant") {
      setJumpVisible(false);
      return;
    }
    const { id, status } = last;
    void last.content.length;
    void last.thoughts?.length;
    untrack(() => {
      if (status === "preparing" && id !== seenPreparing) {
        seenPreparing = id;
        if (stickToBottom) scrollToBottom("smooth");
      }
      showJump();
      if (stickToBottom && (status === "sending" || status === "preparing")) scrollToBottom("instant");
    });
  });

  // Sending a prompt, an edit or a regeneration always brings the view down to it.
  createEffect(
    on(
      () => sendCount(mode),
      () => {
        follow();
        scrollToBottom("smooth");
      },
      { defer: true },
    ),
  );

  const jumpToLatest = () => {
    follow();
    scrollToBottom("smooth");
  };

  // Another conversation (its rows are rendered by now): open edits belong to the one they were
  // opened in, and the view follows when it stands at the bottom.
  createEffect(
    on(
      () => shownSessionId(mode),
      (id) => {
        keepEditsOf(mode, id);
        takePosition();
      },
    ),
  );

  // ---- Find ----
  const [findOpen, setFindOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const [matchIndex, setMatchIndex] = createSignal(0);
  const matches = createMemo(() => findMatches(chats(), query()));
  let findInput: HTMLInputElement | undefined;

  createEffect(on(query, () => setMatchIndex(0), { defer: true }));
  createEffect(() => {
    const count = matches().length;
    if (untrack(matchIndex) >= count) setMatchIndex(Math.max(0, count - 1));
  });
  const currentMatch = () => matches()[matchIndex()];
  createEffect(() => {
    const id = currentMatch();
    if (!findOpen() || id === undefined) return;
    // Going to a match is the user's move away from the bottom.
    stickToBottom = false;
    list.scrollToKey(id, "smooth", "center");
  });
  const step = (delta: number) => {
    const count = matches().length;
    if (count === 0) return;
    setMatchIndex((i) => (i + delta + count) % count);
  };
  const openFind = () => {
    setFindOpen(true);
    queueMicrotask(() => {
      findInput?.focus();
      findInput?.select();
    });
  };

  const inScope = (): boolean => {
    const active = document.activeElement;
    if (!active || active === document.body) return true;
    const scope = root.closest('[data-chat-shortcut-scope="true"]') ?? root;
    return scope.contains(active);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f") {
      if (!inScope()) return;
      e.preventDefault();
      openFind();
    } else if (e.key === "Escape" && findOpen() && inScope()) {
      setFindOpen(false);
    }
  };
  window.addEventListener("keydown", onKeyDown);
  onCleanup(() => window.removeEventListener("keydown", onKeyDown));

  const matchSet = createMemo(() => new Set(matches()));
  const highlighted = (id: number) => matchSet().has(id);

  return (
    <div ref={root} class="mx-auto flex min-h-full w-full max-w-5xl flex-col px-4 pb-16" data-part="chat-view">
      <Show when={findOpen()}>
        <FindBar
          query={query()}
          current={matchIndex() + 1}
          count={matches().length}
          inputRef={(el) => (findInput = el)}
          onInput={setQuery}
          onPrevious={() => step(-1)}
          onNext={() => step(1)}
          onClose={() => setFindOpen(false)}
        />
      </Show>
      <Show when={chats().length > 0} fallback={<ChatGreeting />}>
        <div ref={setRows} data-part="chat-rows">
          <div style={{ height: `${list.before()}px` }} aria-hidden="true" />
          <For each={list.shown()}>
            {(id) => (
              <div ref={list.row(id)}>
                <ChatRowContext.Provider value={rowChat(id)}>
                  <MessageBubble highlighted={highlighted(id)} activeHighlight={findOpen() && currentMatch() === id} />
                </ChatRowContext.Provider>
              </div>
            )}
          </For>
          <div style={{ height: `${list.after()}px` }} aria-hidden="true" />
        </div>
      </Show>
      <Show when={jumpVisible()}>
        <button
          type="button"
          class="sticky bottom-4 ml-auto flex items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs shadow-md hover:bg-accent"
          onClick={jumpToLatest}
        >
          <ArrowDown class="size-3" /> Jump to latest
        </button>
      </Show>
    </div>
  );
}
