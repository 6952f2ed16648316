// Small controls shared by the chat components.
import ImageOff from "lucide-solid/icons/image-off";
import { createSignal, Show, splitProps, type JSX } from "solid-js";
import { Button, type ButtonProps } from "~/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "~/components/ui/tooltip";
import { cn } from "~/lib/utils";

/**
 * An icon button whose tooltip is also its accessible label. The tooltip is made the first time the
 * button is pointed at or focused: a long conversation has several such buttons per bubble.
 */
export function TooltipButton(props: ButtonProps & { tooltip: string; children: JSX.Element }) {
  const [local, rest] = splitProps(props, ["tooltip", "children", "class", "variant", "size"]);
  const [armed, setArmed] = createSignal<"pointer" | "focus">();
  const shared = () => ({
    variant: local.variant ?? "ghost",
    size: local.size ?? "icon",
    "aria-label": local.tooltip,
    class: cn(local.class),
  });
  const given = rest as Record<string, unknown> & {
    ref?: (el: HTMLElement) => void;
    onPointerEnter?: (e: PointerEvent) => void;
    onFocus?: (e: FocusEvent) => void;
  };
  // The button with its tooltip takes the place of the plain one and carries on what began there.
  const takeOver = (el: HTMLElement) => {
    if (typeof given.ref === "function") given.ref(el);
    queueMicrotask(() => {
      if (armed() === "focus") el.focus();
      else el.dispatchEvent(new PointerEvent("pointerenter", { pointerType: "mouse" }));
    });
  };
  return (
    <Show
      when={armed()}
      fallback={
        <Button
          {...shared()}
          {...given}
          onPointerEnter={(e: PointerEvent) => {
            given.onPointerEnter?.(e);
            if (e.pointerType !== "touch") setArmed("pointer");
          }}
          onFocus={(e: FocusEvent) => {
            given.onFocus?.(e);
            setArmed("focus");
          }}
        >
          {local.children}
        </Button>
      }
    >
      <Tooltip openDelay={300}>
        <TooltipTrigger as={Button} {...shared()} {...given} ref={takeOver}>
          {local.children}
        </TooltipTrigger>
        <TooltipContent>{local.tooltip}</TooltipContent>
      </Tooltip>
    </Show>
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
