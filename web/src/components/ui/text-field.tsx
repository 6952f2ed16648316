import { TextField as TextFieldPrimitive } from "@kobalte/core/text-field";
import { splitProps, type ComponentProps } from "solid-js";
import { cx, withClass } from "~/lib/utils";

export const TextField = TextFieldPrimitive;

const FIELD =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm ring-offset-background " +
  "placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 " +
  "focus-visible:ring-ring focus-visible:ring-offset-2 disabled:cursor-not-allowed disabled:opacity-50";

export function TextFieldInput(props: ComponentProps<typeof TextFieldPrimitive.Input> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <TextFieldPrimitive.Input class={withClass(cx("flex h-10", FIELD), local.class)} {...rest} />;
}

export function TextFieldTextArea(props: ComponentProps<typeof TextFieldPrimitive.TextArea> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <TextFieldPrimitive.TextArea class={withClass(cx("flex min-h-[80px]", FIELD), local.class)} {...rest} />;
}

export function TextFieldLabel(props: ComponentProps<typeof TextFieldPrimitive.Label> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <TextFieldPrimitive.Label class={withClass("text-sm font-medium leading-none", local.class)} {...rest} />;
}

export function TextFieldDescription(
  props: ComponentProps<typeof TextFieldPrimitive.Description> & { class?: string },
) {
  const [local, rest] = splitProps(props, ["class"]);
  return <TextFieldPrimitive.Description class={withClass("text-sm text-muted-foreground", local.class)} {...rest} />;
}

/** Shown under the field while its `validationState` is "invalid". */
export function TextFieldErrorMessage(
  props: ComponentProps<typeof TextFieldPrimitive.ErrorMessage> & { class?: string },
) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <TextFieldPrimitive.ErrorMessage
      class={withClass("text-sm font-medium text-destructive dark:text-red-400", local.class)}
      {...rest}
    />
  );
}
