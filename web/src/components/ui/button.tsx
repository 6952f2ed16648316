import { splitProps, type JSX } from "solid-js";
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

export type ButtonProps = JSX.ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  class?: string;
};

/** A native button in the shared look; "button" unless told it submits. */
export function Button(props: ButtonProps) {
  const [local, rest] = splitProps(props, ["variant", "size", "class", "type"]);
  return (
    <button type={local.type ?? "button"} class={cx(buttonClass(local.variant, local.size), local.class)} {...rest} />
  );
}
