// Small controls shared by the chat components.
import { splitProps, type JSX } from "solid-js";
import { Button, type ButtonProps } from "~/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "~/components/ui/tooltip";
import { cn } from "~/lib/utils";

/** An icon button whose tooltip is also its accessible label. */
export function TooltipButton(props: ButtonProps & { tooltip: string; children: JSX.Element }) {
  const [local, rest] = splitProps(props, ["tooltip", "children", "class", "variant", "size"]);
  return (
    <Tooltip openDelay={300}>
      <TooltipTrigger
        as={Button}
        variant={local.variant ?? "ghost"}
        size={local.size ?? "icon"}
        aria-label={local.tooltip}
        class={cn(local.class)}
        {...(rest as Record<string, unknown>)}
      >
        {local.children}
      </TooltipTrigger>
      <TooltipContent>{local.tooltip}</TooltipContent>
    </Tooltip>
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
