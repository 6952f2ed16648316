import { splitProps, type JSX } from "solid-js";
import { Button, type ButtonProps } from "./button";
import { createHoverTooltip } from "./hoverTooltip";

export type TooltipButtonProps = Omit<ButtonProps, "onClick"> & {
  tooltip: string;
  onClick?: (event: MouseEvent) => void;
  children?: JSX.Element;
};

/** A button with a tooltip that is also its accessible label; its own handlers and ref are kept. */
export function TooltipButton(props: TooltipButtonProps) {
  const [local, theirs, rest] = splitProps(
    props,
    ["tooltip", "children", "ref"],
    ["onPointerEnter", "onPointerLeave", "onPointerDown", "onFocus", "onBlur", "onKeyDown"],
  );
  const tip = createHoverTooltip(() => local.tooltip);
  return (
    <>
      <Button
        ref={(el: HTMLButtonElement) => {
          tip.target(el);
          const ref = local.ref as ((el: HTMLButtonElement) => void) | undefined;
          if (typeof ref === "function") ref(el);
        }}
        aria-label={local.tooltip}
        {...tip.handlers(theirs)}
        {...(rest as Record<string, unknown>)}
      >
        {local.children}
      </Button>
      {tip.view()}
    </>
  );
}
