import { splitProps, type JSX } from "solid-js";
import { Button, type ButtonSize, type ButtonVariant } from "./button";
import { Tooltip, TooltipContent, TooltipTrigger } from "./tooltip";

interface TooltipButtonProps {
  tooltip: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  class?: string;
  disabled?: boolean;
  type?: "button" | "submit" | "reset";
  "aria-pressed"?: boolean;
  onClick?: (event: MouseEvent) => void;
  children?: JSX.Element;
}

/** A button with a tooltip that is also its accessible label. */
export function TooltipButton(props: TooltipButtonProps) {
  const [local, rest] = splitProps(props, ["tooltip", "children"]);
  return (
    <Tooltip openDelay={300}>
      <TooltipTrigger as={Button} aria-label={local.tooltip} {...rest}>
        {local.children}
      </TooltipTrigger>
      <TooltipContent>{local.tooltip}</TooltipContent>
    </Tooltip>
  );
}
