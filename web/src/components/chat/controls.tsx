// Small controls shared by the chat components.
import ImageOff from "lucide-solid/icons/image-off";
import { createSignal, onCleanup, onMount, Show, splitProps, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { Button, type ButtonProps } from "~/components/ui/button";
import { cn } from "~/lib/utils";

/** Pointer rest before a tooltip shows; a tooltip shown less than this ago makes the next one show at once. */
const TOOLTIP_DELAY_MS = 300;
let lastTooltipHidden = -Infinity;

type Handler<E extends Event> = JSX.EventHandlerUnion<HTMLButtonElement, E> | undefined;

/** Runs a handler given in props (a function or Solid's bound pair) after our own. */
function chain<E extends Event>(ours: (e: E) => void, theirs: Handler<E>) {
  return (e: E) => {
    ours(e);
    if (typeof theirs === "function") (theirs as (e: E) => void)(e);
    else if (Array.isArray(theirs)) (theirs[0] as (data: unknown, e: E) => void)(theirs[1], e);
  };
}

/** A tooltip's box: centred under (or over) its point, kept inside the window. */
function TooltipBox(props: { text: string; at: { x: number; y: number; above: boolean } }) {
  let box!: HTMLDivElement;
  onMount(() => {
    const w = box.offsetWidth;
    box.style.left = `${Math.max(4, Math.min(props.at.x - w / 2, window.innerWidth - w - 4))}px`;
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
          left: "0px",
          top: `${props.at.y}px`,
          transform: props.at.above ? "translateY(calc(-100% - 4px))" : "translateY(4px)",
          visibility: "hidden",
        }}
      >
        {props.text}
      </div>
    </Portal>
  );
}

/**
 * An icon button whose tooltip is also its accessible label. The tooltip is made only while it
 * shows (on a pointer at rest or keyboard focus; gone on leave, blur, press or Escape): a
 * conversation holds a few of these per bubble, and a library tooltip per button cost about as
 * much to make as the rest of the bubble.
 */
export function TooltipButton(props: ButtonProps & { tooltip: string; children: JSX.Element }) {
  const [local, handlers, rest] = splitProps(
    props,
    ["tooltip", "children", "class", "variant", "size", "ref"],
    ["onPointerEnter", "onPointerLeave", "onPointerDown", "onFocus", "onBlur", "onKeyDown"],
  );
  const [place, setPlace] = createSignal<{ x: number; y: number; above: boolean }>();
  let button: HTMLButtonElement | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = () => {
    timer = undefined;
    const r = button?.getBoundingClientRect();
    if (!r || !button?.isConnected || (r.width === 0 && r.height === 0)) return;
    const above = r.bottom + 40 > window.innerHeight;
    setPlace({ x: r.left + r.width / 2, y: above ? r.top : r.bottom, above });
  };
  const hide = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (place()) lastTooltipHidden = performance.now();
    setPlace(undefined);
  };
  onCleanup(hide);
  return (
    <>
      <Button
        ref={(el: HTMLButtonElement) => {
          button = el;
          const theirs = local.ref as ((el: HTMLButtonElement) => void) | undefined;
          if (typeof theirs === "function") theirs(el);
        }}
        variant={local.variant ?? "ghost"}
        size={local.size ?? "icon"}
        aria-label={local.tooltip}
        class={cn(local.class)}
        onPointerEnter={chain((e: PointerEvent) => {
          if (e.pointerType === "touch" || place() || timer !== undefined) return;
          if (performance.now() - lastTooltipHidden < TOOLTIP_DELAY_MS) show();
          else timer = setTimeout(show, TOOLTIP_DELAY_MS);
        }, handlers.onPointerEnter)}
        onPointerLeave={chain(hide, handlers.onPointerLeave)}
        onPointerDown={chain(hide, handlers.onPointerDown)}
        onFocus={chain((e: FocusEvent) => {
          if ((e.currentTarget as HTMLElement).matches(":focus-visible")) show();
        }, handlers.onFocus)}
        onBlur={chain(hide, handlers.onBlur)}
        onKeyDown={chain((e: KeyboardEvent) => {
          if (e.key === "Escape" && place()) hide();
        }, handlers.onKeyDown)}
        {...(rest as Record<string, unknown>)}
      >
        {local.children}
      </Button>
      <Show when={place()}>{(at) => <TooltipBox text={local.tooltip} at={at()} />}</Show>
    </>
  );
}

/** A key name drawn as a keyboard key. */
export function Kbd(props: { children: JSX.Element }) {
  return (
    <kbd class="rounded border border-b-2 bg-muted px-1.5 py-0.5 font-mono text-xs text-muted-foreground">
      {props.children}
    </kbd>
  );
}

/** An image that could not be loaded: a broken-image look with the reason as its tooltip. */
export function BrokenImage(props: { error: string; label?: string; class?: string }) {
  return (
    <div
      role="img"
      aria-label="Image not available"
      title={props.error}
      data-part="broken-image"
      class={cn(
        "flex flex-col items-center justify-center gap-1 rounded-[6px] border border-dashed bg-muted/40 p-2 text-xs text-muted-foreground",
        props.class,
      )}
    >
      <ImageOff class="size-6" />
      <Show when={props.label}>
        <span class="max-w-full truncate">{props.label}</span>
      </Show>
    </div>
  );
}
