import { Tabs as TabsPrimitive } from "@kobalte/core/tabs";
import { splitProps, type ComponentProps } from "solid-js";
import { cx, withClass } from "~/lib/utils";

export const Tabs = TabsPrimitive;

/** A 2.5rem high rounded strip in the "muted" colour holding the tab buttons. */
export function TabsList(props: ComponentProps<typeof TabsPrimitive.List> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <TabsPrimitive.List
      class={withClass(
        "inline-flex h-10 items-center justify-center rounded-md bg-muted p-1 text-muted-foreground",
        local.class,
      )}
      {...rest}
    />
  );
}

export function TabsTrigger(props: ComponentProps<typeof TabsPrimitive.Trigger> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <TabsPrimitive.Trigger
      class={withClass(
        cx(
          "inline-flex items-center justify-center whitespace-nowrap rounded-sm px-3 py-1.5 text-sm font-medium",
          "ring-offset-background transition-all focus-visible:outline-none focus-visible:ring-2",
          "focus-visible:ring-ring focus-visible:ring-offset-2 disabled:pointer-events-none disabled:opacity-50",
          "data-[selected]:bg-background data-[selected]:text-foreground data-[selected]:shadow-sm",
        ),
        local.class,
      )}
      {...rest}
    />
  );
}

export function TabsContent(props: ComponentProps<typeof TabsPrimitive.Content> & { class?: string }) {
  const [local, rest] = splitProps(props, ["class"]);
  return (
    <TabsPrimitive.Content
      class={withClass(
        cx(
          "mt-2 ring-offset-background focus-visible:outline-none focus-visible:ring-2",
          "focus-visible:ring-ring focus-visible:ring-offset-2",
        ),
        local.class,
      )}
      {...rest}
    />
  );
}
