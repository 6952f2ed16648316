import { Switch as SwitchPrimitive } from "@kobalte/core/switch";
import { Show, splitProps, type ComponentProps, type JSX } from "solid-js";
import { cx, withClass } from "~/lib/utils";

type SwitchProps = ComponentProps<typeof SwitchPrimitive> & {
  class?: string;
  label?: JSX.Element;
  description?: JSX.Element;
  "aria-label"?: string;
};

/** A 2.75rem by 1.5rem track, "primary" when on and "input" when off, with a sliding thumb. */
export function Switch(props: SwitchProps) {
  const [local, rest] = splitProps(props, ["class", "label", "description", "aria-label"]);
  return (
    <SwitchPrimitive class={withClass("flex items-center gap-3", local.class)} {...rest}>
      <SwitchPrimitive.Input class="peer" aria-label={local["aria-label"]} />
      <SwitchPrimitive.Control
        class={cx(
          "inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent",
          "bg-input transition-colors data-[checked]:bg-primary",
          "peer-focus-visible:outline-none peer-focus-visible:ring-2 peer-focus-visible:ring-ring",
          "peer-focus-visible:ring-offset-2 peer-focus-visible:ring-offset-background",
          "data-[disabled]:cursor-not-allowed data-[disabled]:opacity-50",
        )}
      >
        <SwitchPrimitive.Thumb
          class={cx(
            "pointer-events-none block size-5 translate-x-0 rounded-full bg-background shadow-lg ring-0",
            "transition-transform data-[checked]:translate-x-5",
          )}
        />
      </SwitchPrimitive.Control>
      <Show when={local.label || local.description}>
        <div class="grid gap-1">
          <Show when={local.label}>
            <SwitchPrimitive.Label class="text-sm font-medium leading-none">{local.label}</SwitchPrimitive.Label>
          </Show>
          <Show when={local.description}>
            <SwitchPrimitive.Description class="text-sm text-muted-foreground">
              {local.description}
            </SwitchPrimitive.Description>
          </Show>
        </div>
      </Show>
    </SwitchPrimitive>
  );
}
