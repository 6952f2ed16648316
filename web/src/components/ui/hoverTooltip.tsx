// A tooltip made only while it shows: on a pointer at rest or keyboard focus, gone on leave, blur,
// press, Escape and when its element goes. A library tooltip per control cost about as much to
// make as a chat bubble, and the frame's rail made three of them before the first paint.
import { createSignal, onCleanup, onMount, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";

/** Pointer rest before a tooltip shows; a tooltip shown less than this ago makes the next one show at once. */
const TOOLTIP_DELAY_MS = 300;
let lastTooltipHidden = -Infinity;

/** Where the box stands: under its element (over it near the window's foot), or to its right. */
export type TooltipSide = "below" | "right";

type Place = { x: number; y: number; side: "below" | "above" | "right" };

/** The handlers an element with a tooltip takes, each called after the element's own. */
export type TooltipHandlers = {
  onPointerEnter: (e: PointerEvent) => void;
  onPointerLeave: (e: PointerEvent) => void;
  onPointerDown: (e: PointerEvent) => void;
  onFocus: (e: FocusEvent) => void;
  onBlur: (e: FocusEvent) => void;
  onKeyDown: (e: KeyboardEvent) => void;
};

type Handler<E extends Event> = JSX.EventHandlerUnion<HTMLElement, E> | undefined;

/** Runs a handler given in props (a function or Solid's bound pair) after our own. */
export function chain<E extends Event>(ours: (e: E) => void, theirs: Handler<E>) {
  return (e: E) => {
    ours(e);
    if (typeof theirs === "function") (theirs as (e: E) => void)(e);
    else if (Array.isArray(theirs)) (theirs[0] as (data: unknown, e: E) => void)(theirs[1], e);
  };
}

const TRANSFORM: Record<Place["side"], string> = {
  below: "translateY(4px)",
  above: "translateY(calc(-100% - 4px))",
  right: "translate(8px, -50%)",
};

/** A tooltip's box at its point: centred under or over it, or to its right; kept inside the window. */
function TooltipBox(props: { text: string; at: Place }) {
  let box!: HTMLDivElement;
  onMount(() => {
    if (props.at.side !== "right") {
      const w = box.offsetWidth;
      box.style.left = `${Math.max(4, Math.min(props.at.x - w / 2, window.innerWidth - w - 4))}px`;
    }
    box.style.visibility = "";
  });
  return (
    <Portal>
      <div
        ref={box}
        role="tooltip"
        aria-hidden="true"
        data-part="tooltip"
        class="pointer-events-none fixed z-50 max-w-xs overflow-hidden rounded-md border bg-popover px-3 py-1.5 text-sm text-popover-foreground shadow-md"
        style={{
          left: `${props.at.x}px`,
          top: `${props.at.y}px`,
          transform: TRANSFORM[props.at.side],
          visibility: props.at.side === "right" ? undefined : "hidden",
        }}
      >
        {props.text}
      </div>
    </Portal>
  );
}

/**
 * A tooltip for one element: `target` takes the element, `handlers(theirs)` the element's own
 * handlers to chain, and `view` is put beside the element.
 */
export function createHoverTooltip(text: () => string, side: TooltipSide = "below") {
  const [place, setPlace] = createSignal<Place>();
  // Whether the box shows, for the handlers (which read no signal).
  let shown = false;
  const put = (at: Place | undefined) => {
    shown = at !== undefined;
    setPlace(at);
  };
  let target: HTMLElement | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = () => {
    timer = undefined;
    const r = target?.getBoundingClientRect();
    if (!r || !target?.isConnected || (r.width === 0 && r.height === 0)) return;
    if (side === "right") put({ x: r.right, y: r.top + r.height / 2, side });
    else {
      const above = r.bottom + 40 > window.innerHeight;
      put({ x: r.left + r.width / 2, y: above ? r.top : r.bottom, side: above ? "above" : "below" });
    }
  };
  const hide = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (shown) lastTooltipHidden = performance.now();
    put(undefined);
  };
  onCleanup(hide);
  const handlers = (theirs: Partial<Record<keyof TooltipHandlers, unknown>> = {}): TooltipHandlers => ({
    onPointerEnter: chain((e: PointerEvent) => {
      if (e.pointerType === "touch" || shown || timer !== undefined) return;
      if (performance.now() - lastTooltipHidden < TOOLTIP_DELAY_MS) show();
      else timer = setTimeout(show, TOOLTIP_DELAY_MS);
    }, theirs.onPointerEnter as Handler<PointerEvent>),
    onPointerLeave: chain(hide, theirs.onPointerLeave as Handler<PointerEvent>),
    onPointerDown: chain(hide, theirs.onPointerDown as Handler<PointerEvent>),
    onFocus: chain((e: FocusEvent) => {
      if ((e.currentTarget as HTMLElement).matches(":focus-visible")) show();
    }, theirs.onFocus as Handler<FocusEvent>),
    onBlur: chain(hide, theirs.onBlur as Handler<FocusEvent>),
    onKeyDown: chain((e: KeyboardEvent) => {
      if (e.key === "Escape" && shown) hide();
    }, theirs.onKeyDown as Handler<KeyboardEvent>),
  });
  const view = () => <Show when={place()}>{(at) => <TooltipBox text={text()} at={at()} />}</Show>;
  return {
    target: (el: HTMLElement) => {
      target = el;
    },
    handlers,
    view,
  };
}
