import { Button as ButtonPrimitive } from "@kobalte/core/button";
import { splitProps, type ComponentProps } from "solid-js";
import { cx } from "~/lib/utils";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link";
export type ButtonSize = "default" | "sm" | "icon";

/**
 * The shared button look, for elements that act as buttons without being one. Its classes are
 * components (styles/index.css), beneath the utilities: a caller's utilities override them
 * without merging.
 */
export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "default"): string {
  return `button button-${variant} button-size-${size}`;
}

export type ButtonProps = ComponentProps<typeof ButtonPrimitive> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  class?: string;
};

export function Button(props: ButtonProps) {
  const [local, rest] = splitProps(props, ["variant", "size", "class"]);
  return <ButtonPrimitive class={cx(buttonClass(local.variant, local.size), local.class)} {...rest} />;
}
