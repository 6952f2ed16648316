// The conversation of a mode's current session: bubbles, auto-scroll, "Jump to latest" and find,
// wired from their primitives (autoScroll, find, formatAhead) over the windowed list.
import "./chat.css";
import ArrowDown from "lucide-solid/icons/arrow-down";
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronUp from "lucide-solid/icons/chevron-up";
import Search from "lucide-solid/icons/search";
import X from "lucide-solid/icons/x";
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { formatMarkdownFirst, prerenderMarkdown, type ShownText } from "~/components/markdown/LazyMarkdown";
import { prepareClassMerging } from "~/lib/utils";
import { useChatHistory } from "~/stores/app";
import type { Chat } from "~/stores/chatHistory";
import { useSessionMode } from "~/stores/sessionMode";
import { createAutoScroll } from "./autoScroll";
import { Kbd, TooltipButton } from "./controls";
import { useBubbleState } from "./bubble/bubbleState";
import { BubbleWarmUp } from "./bubble/BubbleWarmUp";
import { ChatRowContext, formattedContent } from "./bubble/chatRow";
import { MessageBubble } from "./bubble/MessageBubble";
import { createFind } from "./find";
import { createFormatAhead, firstRows } from "./formatAhead";
import { createVirtualList, DEFAULT_OVERSCAN } from "./virtualList";

/** Delay after start-up before the bubbles are laid out once off screen, when none is shown by then. */
const WARM_UP_DELAY_MS = 1800;
let warmedUp = false;
/**
 * How long a conversation being opened waits for the texts it shows first to be formatted: it
 * shows them formatted at once, laid out once, rather than plain and then again formatted.
 */
const FORMAT_FIRST_MS = 150;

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
 * scrolling area, not the screen around it. It lays the view out as a flex column, which the view
 * fills at least (a percentage of its height stops resolving once a layout starts inside it). It is
 * no size container for that: the engine moves a size container's scroll position to the top when
 * a row is replaced under it. It takes the focus on a press (ChatView makes it focusable), without
 * a ring: the keys do not reach it by Tab.
 */
export const CHAT_SCROLLER_CLASS =
  "flex min-h-0 flex-1 flex-col overflow-y-auto outline-none contain-size contain-layout";

/** Scrolls its parent element, which must be a block with its own scrolling. */
export function ChatView() {
  const { chatIdsOf, chatsOf, lastChat, peekChatsOf, prepareBranchesWith, sendCount, shownSessionId } =
    useChatHistory();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const chats = () => chatsOf(mode) ?? [];
  let root!: HTMLDivElement;
  const [rows, setRows] = createSignal<HTMLDivElement>();
  const [container, setContainer] = createSignal<HTMLElement>();
  onMount(() => {
    const el = root.parentElement ?? undefined;
    // Focusable, so that a press in the conversation focuses it: the engine scrolls with the keys
    // from the node last pressed, and once its row is windowed away they would scroll nothing.
    if (el && !el.hasAttribute("tabindex")) el.tabIndex = -1;
    setContainer(el);
  });
  const [warmUp, setWarmUp] = createSignal(false);
  if (import.meta.env.PROD && !warmedUp) {
    const timer = setTimeout(() => {
      warmedUp = true;
      // The class merging's tables too: the first bubble or dialog given classes of its caller
      // would build them.
      prepareClassMerging();
      if (chats().length === 0) setWarmUp(true);
    }, WARM_UP_DELAY_MS);
    onCleanup(() => clearTimeout(timer));
  }

  const streaming = () => {
    const last = lastChat(mode);
    return last?.role === "assistant" && (last.status === "preparing" || last.status === "sending");
  };

  // ---- Windowing ----
  // Work over the whole branch follows which chats it holds and reads them untracked; a row reads
  // its own chat through the store, so that only the rows shown follow their chats' fields.
  const ids = createMemo(() => chatIdsOf(mode));
  // Worked out once per chat: the layout is summed again after every measurement.
  const estimates = new Map<number, number>();
  const estimateOf = (chat: Chat | undefined, id: number) => {
    let h = estimates.get(id);
    if (h === undefined) estimates.set(id, (h = estimateBubbleHeight(chat)));
    return h;
  };
  const list = createVirtualList<number>({
    keys: ids,
    // The list sums its rows' heights again after every measurement: a row estimated before does not
    // look its chat up again.
    estimate: (id, index) => estimates.get(id) ?? estimateOf(peekChatsOf(mode)?.[index], id),
    scroller: container,
    list: rows,
    onLayout: () => autoScroll.keepAtBottom(),
  });
  createFormatAhead({
    shown: list.shown,
    keys: ids,
    index: list.index,
    paused: streaming,
    format: (index, id) => {
      const chat = peekChatsOf(mode)?.[index];
      const shown = chat?.id === id ? formattedContent(chat) : undefined;
      return !!shown && prerenderMarkdown(shown.text, shown.cacheKey, shown.breaks);
    },
  });
  // A conversation being opened shows where the view stands: the texts there are formatted first.
  onCleanup(
    prepareBranchesWith(mode, (_, branch) => {
      const el = root?.parentElement;
      if (!el || el.clientHeight === 0) return undefined;
      const heights = branch.map((chat) => estimateOf(chat, chat.id));
      const { first, then } = firstRows(heights, el.scrollTop, el.clientHeight, DEFAULT_OVERSCAN);
      const texts = (at: number[]) =>
        at.map((i) => formattedContent(branch[i])).filter((t): t is ShownText => !!t?.text);
      return formatMarkdownFirst(texts(first), texts(then), FORMAT_FIRST_MS);
    }),
  );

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

  // ---- Auto-scroll ----
  const autoScroll = createAutoScroll({
    scroller: container,
    streaming,
    answer: () => {
      const last = lastChat(mode);
      if (!last || last.role !== "assistant") return undefined;
      void last.content.length;
      void last.thoughts?.length;
      return { id: last.id, status: last.status };
    },
    formatting: () => !!rows()?.querySelector(".markdown-block[data-formatting]"),
  });

  // Sending a prompt, an edit or a regeneration always brings the view down to it.
  createEffect(on(() => sendCount(mode), autoScroll.jumpToLatest, { defer: true }));

  // Another conversation (its rows are rendered by now): open edits belong to the one they were
  // opened in, and the view follows when it stands at the bottom.
  createEffect(
    on(
      () => shownSessionId(mode),
      (id) => {
        bubbles.keepEditsOf(mode, id);
        autoScroll.takePosition();
      },
    ),
  );

  // ---- Find ----
  const find = createFind({
    chats,
    root: () => root,
    onMatch: (id) => {
      // Going to a match is the user's move away from the bottom.
      autoScroll.release();
      list.scrollToKey(id, "smooth", "center");
    },
  });

  return (
    <div ref={root} class="mx-auto flex w-full max-w-5xl shrink-0 grow flex-col px-4 pb-16" data-part="chat-view">
      <Show when={find.isOpen()}>
        <FindBar
          query={find.query()}
          current={find.current()}
          count={find.count()}
          inputRef={find.inputRef}
          onInput={find.setQuery}
          onPrevious={find.previous}
          onNext={find.next}
          onClose={find.close}
        />
      </Show>
      <Show when={chats().length > 0} fallback={<ChatGreeting />}>
        <div ref={setRows} data-part="chat-rows">
          <div style={{ height: `${list.before()}px` }} aria-hidden="true" />
          <For each={list.shown()}>
            {(id) => (
              <div ref={list.row(id)}>
                <ChatRowContext.Provider value={rowChat(id)}>
                  <MessageBubble highlighted={find.highlighted(id)} activeHighlight={find.active(id)} />
                </ChatRowContext.Provider>
              </div>
            )}
          </For>
          <div style={{ height: `${list.after()}px` }} aria-hidden="true" />
        </div>
      </Show>
      <Show when={warmUp()}>
        <BubbleWarmUp done={() => setWarmUp(false)} />
      </Show>
      <Show when={autoScroll.jumpVisible()}>
        <button
          type="button"
          class="sticky bottom-4 ml-auto flex items-center gap-1 rounded-full border bg-background px-3 py-1 text-xs shadow-md hover:bg-accent"
          onClick={autoScroll.jumpToLatest}
        >
          <ArrowDown class="size-3" /> Jump to latest
        </button>
      </Show>
    </div>
  );
}
