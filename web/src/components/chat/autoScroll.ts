// Keeping a chat view at its bottom while an answer grows, and when the view takes another size
// there. The view follows until the user scrolls away from the bottom; growth of the content, our
// own scrolls and the windowing's adjustments never end the following. While the user scrolls up, the view is not brought down under them: a wheel
// turn or an arrow key moves less than "near the bottom", and a fast answer's next update would
// take each one back before the next.
import { createEffect, createSignal, onCleanup, untrack, type Accessor } from "solid-js";
import type { ChatStatus } from "~/lib/records";

const NEAR_BOTTOM_PX = 96;
/**
 * How long the view stays at the bottom after the end of an answer it followed, or after the view
 * took another size at the bottom, while the new layout settles in.
 */
const SETTLE_MS = 1000;
/** How long after a wheel turn, a touch move or a scrolling key a scroll counts as the user's. */
const USER_SCROLL_MS = 600;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);
const UP_KEYS = new Set(["ArrowUp", "PageUp"]);

/** What the view follows of the conversation's last chat while it is an answer. */
export interface LastAnswer {
  id: number;
  status: ChatStatus;
}

export interface AutoScrollOptions {
  /** The element that scrolls. */
  scroller: Accessor<HTMLElement | undefined>;
  /**
   * While this holds, rows measured at the bottom keep the view there, and "Jump to latest" is
   * offered when the view does not follow. Read untracked.
   */
  streaming: () => boolean;
  /**
   * The last chat when it is an answer. Read in an effect: what it reads (the answer's text as it
   * grows) brings the view down again while it follows.
   */
  answer: () => LastAnswer | undefined;
  /**
   * Text in the view is still being formatted (a fast answer's after its end): rows measured at the
   * bottom keep the view there, at that layout and the next. Read at each layout.
   */
  formatting?: () => boolean;
}

export interface AutoScroll {
  /** Whether "Jump to latest" is offered. */
  jumpVisible: Accessor<boolean>;
  /** Follows again and goes down smoothly (a send, "Jump to latest"). */
  jumpToLatest(): void;
  /** The view goes where the user asked (a find match): it no longer follows. */
  release(): void;
  /** Where the view stands decides whether it follows: for a conversation just shown. */
  takePosition(): void;
  /** Rows were measured: at the bottom while an answer streams or text is formatted, the view stays there. */
  keepAtBottom(): void;
}

/** Scrolls an element to `top`; one without `scrollTo` (a test's DOM) has its position set. */
function scrollElementTo(el: HTMLElement, top: number, behavior: ScrollBehavior): void {
  if (typeof el.scrollTo === "function") el.scrollTo({ top, behavior });
  else el.scrollTop = top;
}

export function createAutoScroll(options: AutoScrollOptions): AutoScroll {
  const { scroller, streaming } = options;
  const [jumpVisible, setJumpVisible] = createSignal(false);
  let stickToBottom = true;
  let seenPreparing: number | undefined;
  let frame: number | undefined;
  let userScrollUntil = 0;
  /** Until then the user scrolls up (or drags a finger): the view is not taken to the bottom. */
  let userUpUntil = 0;
  let holdTimer: ReturnType<typeof setTimeout> | undefined;
  let pointerHeld = false;
  /** Text was being formatted at the last layout: the next one is followed too. */
  let settling = false;
  /** The answer last seen streaming, while it streams and until its end has been followed. */
  let followed: number | undefined;
  /**
   * Until then a layout at the bottom is settling in (the end of an answer the view followed, a new
   * size of the view): the view stays at the bottom.
   */
  let settleUntil = 0;
  const settlingIn = () => performance.now() < settleUntil;
  /** Layouts add to the end: the answer streams, its text was being formatted, or a layout settles in. */
  const growing = () => untrack(streaming) || settling || settlingIn();

  const nearBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
  const showJump = () => setJumpVisible(untrack(streaming) && !stickToBottom);
  const reevaluate = () => {
    const el = scroller();
    if (!el) return;
    if (nearBottom(el)) stickToBottom = true;
    else if (pointerHeld || performance.now() < userScrollUntil) stickToBottom = false;
    // Taken off the bottom by the layout (rows measured anew, the content shorter for a moment) as
    // it settles in.
    else if (stickToBottom && settlingIn()) scrollToBottom("instant");
    showJump();
  };
  const takePosition = () => {
    const el = scroller();
    if (!el) return;
    stickToBottom = nearBottom(el);
    // Another conversation: the layout that was settling in is not this one's.
    settleUntil = 0;
    showJump();
  };
  const userScrolls = () => (userScrollUntil = performance.now() + USER_SCROLL_MS);
  const userScrollsUp = () => {
    userScrolls();
    userUpUntil = userScrollUntil;
  };
  const onWheel = (e: WheelEvent) => (e.deltaY < 0 ? userScrollsUp() : userScrolls());
  /**
   * Whether the user is scrolling up; if so, the view is taken down once they stop, should it
   * still follow by then.
   */
  const userHolds = () => {
    const left = userUpUntil - performance.now();
    if (left <= 0) return false;
    if (holdTimer !== undefined) clearTimeout(holdTimer);
    holdTimer = setTimeout(() => {
      holdTimer = undefined;
      if (stickToBottom && growing()) scrollToBottom("instant");
    }, left);
    return true;
  };
  /** Whether the last press of a pointer was in the view: keys then scroll it while nothing has the focus. */
  let pressedInView = false;
  let endFrame: number | undefined;
  const onKeyScroll = (e: KeyboardEvent) => {
    const target = e.target as HTMLElement | null;
    if (!SCROLL_KEYS.has(e.key) || target?.closest("input, textarea, [contenteditable=true]")) return;
    if (UP_KEYS.has(e.key)) userScrollsUp();
    else userScrolls();
    const el = scroller();
    if ((e.key !== "Home" && e.key !== "End") || e.defaultPrevented || e.altKey || e.shiftKey || !el) return;
    const inView = target && target !== document.body ? el.contains(target) : pressedInView;
    if (!inView) return;
    // The engine scrolls to an end smoothly, and a long conversation's windowing, which moves the
    // scroll position as rows above the viewport are measured, stops that scroll on its way: the
    // view jumps there instead, again at the next frames while the rows there are measured.
    e.preventDefault();
    const end = e.key === "Home" ? 0 : undefined;
    let frames = 3;
    if (endFrame !== undefined) cancelAnimationFrame(endFrame);
    const go = () => {
      endFrame = undefined;
      scrollElementTo(el, end ?? el.scrollHeight, "instant");
      if (--frames > 0) endFrame = requestAnimationFrame(go);
    };
    go();
  };
  const onPointerDownAnywhere = (e: PointerEvent) => {
    const el = scroller();
    pressedInView = !!el && e.target instanceof Node && el.contains(e.target);
  };
  const onPointerDown = () => (pointerHeld = true);
  const onPointerUp = () => (pointerHeld = false);
  const scrollToBottom = (behavior: ScrollBehavior) => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = undefined;
      const el = scroller();
      if (!el || userHolds()) return;
      // Far away, a smooth scroll would mount every row on the way: jump instead.
      const far = el.scrollHeight - el.scrollTop - el.clientHeight > 3 * el.clientHeight;
      scrollElementTo(el, el.scrollHeight, far ? "instant" : behavior);
    });
  };

  createEffect(() => {
    const el = scroller();
    if (!el) return;
    el.addEventListener("scroll", reevaluate, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("touchmove", userScrollsUp, { passive: true });
    el.addEventListener("pointerdown", onPointerDown);
    window.addEventListener("pointerup", onPointerUp);
    window.addEventListener("pointercancel", onPointerUp);
    window.addEventListener("keydown", onKeyScroll);
    window.addEventListener("pointerdown", onPointerDownAnywhere, { capture: true });
    // The view at the bottom takes another size (the window's, the prompt's): the text wraps anew
    // and the rows above it are measured anew, and the engine keeps the scroll position, not the
    // end in view. A view hidden, or shown again, is left where it is.
    let width = el.clientWidth;
    let height = el.clientHeight;
    const resize = new ResizeObserver(() => {
      const hidden = !width || !height || !el.clientWidth || !el.clientHeight;
      if (el.clientWidth === width && el.clientHeight === height) return;
      width = el.clientWidth;
      height = el.clientHeight;
      if (hidden || !stickToBottom) return;
      settleUntil = performance.now() + SETTLE_MS;
      scrollToBottom("instant");
    });
    resize.observe(el);
    takePosition();
    onCleanup(() => {
      resize.disconnect();
      el.removeEventListener("scroll", reevaluate);
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("touchmove", userScrollsUp);
      el.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", onPointerUp);
      window.removeEventListener("keydown", onKeyScroll);
      window.removeEventListener("pointerdown", onPointerDownAnywhere, { capture: true });
    });
  });
  onCleanup(() => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (endFrame !== undefined) cancelAnimationFrame(endFrame);
    if (holdTimer !== undefined) clearTimeout(holdTimer);
  });

  createEffect(() => {
    const last = options.answer();
    if (!last) {
      setJumpVisible(false);
      return;
    }
    const { id, status } = last;
    untrack(() => {
      if (status === "preparing" && id !== seenPreparing) {
        seenPreparing = id;
        if (stickToBottom) scrollToBottom("smooth");
      }
      showJump();
      const live = status === "sending" || status === "preparing";
      if (live) {
        followed = id;
        if (stickToBottom) scrollToBottom("instant");
      } else if (followed === id) {
        // The end of an answer the view followed adds to it (its footer, its last block formatted)
        // over the next layouts: the view goes down to it and stays there while it settles in.
        followed = undefined;
        if (stickToBottom) {
          settleUntil = performance.now() + SETTLE_MS;
          scrollToBottom("instant");
        }
      }
    });
  });

  return {
    jumpVisible,
    jumpToLatest: () => {
      stickToBottom = true;
      userUpUntil = 0;
      setJumpVisible(false);
      scrollToBottom("smooth");
    },
    release: () => {
      stickToBottom = false;
    },
    takePosition,
    keepAtBottom: () => {
      const el = scroller();
      const formatting = options.formatting?.() ?? false;
      if (el && stickToBottom && (formatting || growing()) && !userHolds()) el.scrollTop = el.scrollHeight;
      settling = formatting;
    },
  };
}
