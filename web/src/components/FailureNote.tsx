import CircleAlert from "lucide-solid/icons/circle-exclamation-point";
import { Show, type JSX } from "solid-js";
import { describeFailure } from "~/lib/failures";
import { withClass } from "~/lib/utils";

/**
 * A failure shown where it happened: an optional lead, the sentence for the user and, in small
 * type below, the error text as received.
 */
export function FailureNote(props: { error: string; lead?: string; class?: string; children?: JSX.Element }) {
  const failure = () => describeFailure(props.error);
  return (
    <div
      role="alert"
      class={withClass(
        "flex gap-3 rounded-lg border border-destructive/50 p-3 text-sm text-destructive dark:border-destructive dark:text-red-400",
        props.class,
      )}
    >
      <CircleAlert class="mt-0.5 size-4 shrink-0" aria-hidden="true" />
      <div class="flex min-w-0 flex-col gap-1">
        <Show when={props.lead}>
          <div class="font-medium">{props.lead}</div>
        </Show>
        <div data-role="failure-summary">{failure().summary}</div>
        <Show when={failure().details}>
          <div class="select-text break-all font-mono text-xs opacity-80" data-role="failure-details">
            {failure().details}
          </div>
        </Show>
        {props.children}
      </div>
    </div>
  );
}
