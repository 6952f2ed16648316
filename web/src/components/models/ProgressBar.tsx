import { Show } from "solid-js";
import { cx, withClass } from "~/lib/utils";

/**
 * A thin bar: `value` out of `max`, or an indeterminate animation while `value` is null. On a
 * surface in the primary colour (`onPrimary`) it is drawn in that surface's foreground colour.
 */
export function ProgressBar(props: { value: number | null; max?: number; class?: string; onPrimary?: boolean }) {
  const fill = () => (props.onPrimary ? "bg-primary-foreground" : "bg-primary");
  const percent = () => {
    const max = props.max ?? 1;
    return props.value === null || max <= 0 ? 0 : Math.min(100, Math.max(0, (props.value / max) * 100));
  };
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={props.max ?? 1}
      aria-valuenow={props.value ?? undefined}
      class={withClass(
        cx(
          "relative h-1 w-full overflow-hidden rounded-full",
          props.onPrimary ? "bg-primary-foreground/30" : "bg-secondary",
        ),
        props.class,
      )}
    >
      <Show
        when={props.value !== null}
        fallback={<div class={cx("progress-indeterminate absolute inset-y-0 w-1/3 rounded-full", fill())} />}
      >
        <div
          class={cx("h-full rounded-full transition-[width]", fill())}
          style={{ width: `${percent()}%` }}
          data-part="fill"
        />
      </Show>
    </div>
  );
}
