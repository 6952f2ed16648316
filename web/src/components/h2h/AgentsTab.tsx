import { Show } from "solid-js";
import { selectedSessionAgent } from "~/stores/headToHead";
import { SessionAgentEditor } from "./SessionAgentEditor";
import { SessionAgentList } from "./SessionAgentList";
import "./h2h.css";

/** The agent list, or the editor of the agent that is open. */
export function AgentsTab() {
  return (
    <div class="size-full overflow-x-hidden overflow-y-auto">
      <Show when={selectedSessionAgent() !== undefined} fallback={<SessionAgentList />}>
        <SessionAgentEditor />
      </Show>
    </div>
  );
}
