import { Tooltip as TooltipPrimitive } from "@kobalte/core/tooltip";
import { splitProps, type ComponentProps } from "solid-js";
import { withClass } from "~/lib/utils";

export const Tooltip = TooltipPrimitive;
export const TooltipTrigger = TooltipPrimitive.Trigger;

export function TooltipContent(props: ComponentProps<typeof TooltipPrimitive.Content> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        class={withClass(
          "z-50 overflow-hidden rounded-md border bg-popover px-3 py-1.5 text-sm text-popover-foreground shadow-md",
          local.class,
        )}
        {...rest}
      />
    </TooltipPrimitive.Portal>
  );
}
