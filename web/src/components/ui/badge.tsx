import { splitProps, type ComponentProps } from "solid-js";
import { cx, withClass } from "~/lib/utils";

type BadgeVariant = "default" | "secondary" | "outline";

const VARIANTS: Record<BadgeVariant, string> = {
  default: "border-transparent bg-primary text-primary-foreground",
  secondary: "border-transparent bg-secondary text-secondary-foreground",
  outline: "text-foreground",
};

export function Badge(props: ComponentProps<"div"> & { variant?: BadgeVariant }) {
  const [local, rest] = splitProps(props, ["variant", "class"]);
  return (
    <div
      class={withClass(
        cx(
          "inline-flex items-center rounded-md border px-2.5 py-0.5 text-xs font-semibold transition-colors",
          VARIANTS[local.variant ?? "default"],
        ),
        local.class,
      )}
      {...rest}
    />
  );
}
