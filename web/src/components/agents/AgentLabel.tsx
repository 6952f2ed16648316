import { Show } from "solid-js";
import { withClass } from "~/lib/utils";
import { agentDisplayName } from "~/stores/agentSeeds";

/** A seed's or an agent's label: displayName in bold and, when present, displayModel muted. */
export function AgentLabel(props: { item: { name?: string | null; model: string }; class?: string }) {
  const label = () => agentDisplayName(props.item);
  return (
    <div class={withClass("flex min-w-0 flex-col", props.class)}>
      <span class="truncate font-bold" data-part="display-name">
        {label().displayName}
      </span>
      <Show when={label().displayModel !== undefined}>
        <span class="truncate text-xs opacity-70" data-part="display-model">
          {label().displayModel}
        </span>
      </Show>
    </div>
  );
}
