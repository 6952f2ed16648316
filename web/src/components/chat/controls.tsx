// Small controls shared by the chat components.
import ImageOff from "lucide-solid/icons/image-off";
import { mergeProps, Show, type JSX } from "solid-js";
import { TooltipButton as BaseTooltipButton, type TooltipButtonProps } from "~/components/ui/tooltip-button";
import { withClass } from "~/lib/utils";

/** An icon button whose tooltip is also its accessible label; a conversation holds a few per bubble. */
export function TooltipButton(props: TooltipButtonProps) {
  const merged = mergeProps({ variant: "ghost", size: "icon" } as const, props);
  return <BaseTooltipButton {...merged} />;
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
      class={withClass(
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
