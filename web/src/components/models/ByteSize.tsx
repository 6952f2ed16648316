import { Show } from "solid-js";
import { formatBytes } from "~/lib/bytes";

function Count(props: { bytes: number }) {
  return <span title={`${props.bytes.toLocaleString()} bytes`}>{formatBytes(props.bytes)}</span>;
}

const shown = (n: number | null | undefined): n is number => typeof n === "number" && n !== 0;

/** Completed and total byte counts, as in "1.20 GiB/4.38 GiB"; a missing or zero count is left out. */
export function ByteSize(props: { completed?: number | null; total?: number | null }) {
  return (
    <span class="whitespace-nowrap tabular-nums" data-role="byte-size">
      <Show when={shown(props.completed)}>
        <Count bytes={props.completed!} />
      </Show>
      <Show when={shown(props.completed) && shown(props.total)}>/</Show>
      <Show when={shown(props.total)}>
        <Count bytes={props.total!} />
      </Show>
    </span>
  );
}
