import { Dialog as DialogPrimitive } from "@kobalte/core/dialog";
import X from "lucide-solid/icons/x";
import { splitProps, type ComponentProps, type JSX } from "solid-js";
import { cx, withClass } from "~/lib/utils";

export const Dialog = DialogPrimitive;

/** Modal, centred, at most 32rem wide, over a veil of the background at 80% opacity. */
export function DialogContent(
  props: ComponentProps<typeof DialogPrimitive.Content> & { class?: string; children?: JSX.Element },
) {
  const [local, rest] = splitProps(props, ["class", "children"]);
  return (
    <DialogPrimitive.Portal>
      <DialogPrimitive.Overlay class="fixed inset-0 z-50 bg-background/80" />
      <DialogPrimitive.Content
        class={withClass(
          cx(
            "fixed left-1/2 top-1/2 z-50 grid w-full max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4",
            "border bg-background p-6 shadow-lg sm:rounded-lg",
          ),
          local.class,
        )}
        {...rest}
      >
        {local.children}
        <DialogPrimitive.CloseButton
          class={cx(
            "absolute right-4 top-4 rounded-sm opacity-70 ring-offset-background transition-opacity",
            "hover:opacity-100 focus:outline-none focus:ring-2 focus:ring-ring focus:ring-offset-2",
            "disabled:pointer-events-none [&_svg]:size-4",
          )}
          aria-label="Close"
        >
          <X />
        </DialogPrimitive.CloseButton>
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

// Gaps rather than space-x/space-y: their rule ":not(:last-child)" is tried on every element, and
// then a child appended anywhere restyles the whole subtree of the child before it.
export function DialogHeader(props: ComponentProps<"div">) {
  const [local, rest] = splitProps(props, ["class"]);
  return <div class={withClass("flex flex-col gap-1.5 text-center sm:text-left", local.class)} {...rest} />;
}

export function DialogFooter(props: ComponentProps<"div">) {
  const [local, rest] = splitProps(props, ["class"]);
  return <div class={withClass("flex flex-col-reverse sm:flex-row sm:justify-end sm:gap-2", local.class)} {...rest} />;
}

export function DialogTitle(props: ComponentProps<typeof DialogPrimitive.Title> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <DialogPrimitive.Title
      class={withClass("text-lg font-semibold leading-none tracking-tight", local.class)}
      {...rest}
    />
  );
}

export function DialogDescription(props: ComponentProps<typeof DialogPrimitive.Description> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <DialogPrimitive.Description class={withClass("text-sm text-muted-foreground", local.class)} {...rest} />;
}
