import { cx, withClass } from "~/lib/utils";

type DotStatus = "success" | "warning" | "error" | "disabled";

const COLOURS: Record<DotStatus, string> = {
  success: "bg-green-500",
  warning: "bg-yellow-500",
  error: "bg-red-500",
  disabled: "bg-gray-400",
};

export function StatusDot(props: { status: DotStatus; class?: string }) {
  return (
    <span
      class={withClass(cx("inline-block size-2 shrink-0 rounded-full", COLOURS[props.status]), props.class)}
      data-status={props.status}
      aria-hidden="true"
    />
  );
}
