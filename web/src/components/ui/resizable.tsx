import Resizable from "@corvu/resizable";
import { splitProps, type ComponentProps } from "solid-js";
import { cx, withClass } from "~/lib/utils";

/** A horizontal split pane with draggable dividers. */
export function ResizableRoot(props: ComponentProps<typeof Resizable> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <Resizable class={withClass("flex size-full", local.class)} {...rest} />;
}

export function ResizablePanel(props: ComponentProps<typeof Resizable.Panel> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return <Resizable.Panel class={withClass("min-w-0 overflow-hidden", local.class)} {...rest} />;
}

export function ResizableHandle(props: ComponentProps<typeof Resizable.Handle> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <Resizable.Handle
      class={withClass(
        cx(
          "relative w-px shrink-0 bg-border transition-colors hover:bg-ring focus-visible:outline-none",
          "after:absolute after:inset-y-0 after:-left-1 after:w-2 data-[active]:bg-ring",
        ),
        local.class,
      )}
      {...rest}
    />
  );
}
