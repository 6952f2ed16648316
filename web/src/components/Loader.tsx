import LoaderCircle from "lucide-solid/icons/loader-circle";
import { Show } from "solid-js";
import { withClass } from "~/lib/utils";

/** A spinning circle, with the text beside it when one is given. */
export function Loader(props: { text?: string; class?: string }) {
  return (
    <div class={withClass("flex items-center gap-2 text-muted-foreground", props.class)} role="status">
      <LoaderCircle class="size-4 animate-spin" aria-hidden="true" />
      <Show when={props.text}>
        <span>{props.text}</span>
      </Show>
    </div>
  );
}

/** `Loader` centred in the whole area. */
export function PageLoader(props: { text?: string }) {
  return (
    <div class="flex size-full items-center justify-center">
      <Loader text={props.text ?? "Loading..."} />
    </div>
  );
}
