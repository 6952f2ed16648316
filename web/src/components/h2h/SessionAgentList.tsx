// The agents of the current h2h session, read each time the list is shown and whenever the session
// changes.
import GripVertical from "lucide-solid/icons/grip-vertical";
import { createEffect, createSignal, For, on, Show } from "solid-js";
import { AgentLabel } from "~/components/agents/AgentLabel";
import { FailureNote } from "~/components/FailureNote";
import { errorText } from "~/lib/ipc";
import type { AgentSummary } from "~/stores/agentSeeds";
import { useSessions } from "~/stores/app";
import { listSessionAgents, useHeadToHeadScreen } from "~/stores/headToHead";
import { Breadcrumb } from "./Breadcrumb";
import { SeedPicker } from "./SeedPicker";

function AgentRow(props: { agent: AgentSummary }) {
  const { setSelectedSessionAgent } = useHeadToHeadScreen();
  // Pressing on the text selects it rather than starting a drag.
  let fromText = false;
  return (
    <li
      data-agent-id={props.agent.id}
      draggable="true"
      class="flex cursor-pointer items-center gap-2 rounded-md border px-3 py-2 hover:bg-accent hover:text-accent-foreground"
      onPointerDown={(event) => {
        fromText = (event.target as Element).closest("[data-part=agent-label] span") !== null;
      }}
      onDragStart={(event) => {
        if (fromText) {
          event.preventDefault();
          return;
        }
        event.dataTransfer?.setData("text/plain", String(props.agent.id));
        if (event.dataTransfer) event.dataTransfer.effectAllowed = "move";
      }}
      onClick={() => setSelectedSessionAgent(props.agent.id)}
    >
      <div class="min-w-0 flex-1" data-part="agent-label">
        <AgentLabel item={props.agent} class="w-fit max-w-full cursor-text select-text" />
      </div>
      <GripVertical
        class="size-4 shrink-0 cursor-grab text-muted-foreground active:cursor-grabbing"
        aria-hidden="true"
        data-part="grip"
      />
    </li>
  );
}

export function SessionAgentList() {
  const { currentSession } = useSessions();
  const [agents, setAgents] = createSignal<AgentSummary[]>([]);
  // A list that could not be read is said so, not shown as a session without agents.
  const [readError, setReadError] = createSignal<string>();
  // Only the answer of the latest read is shown.
  let latest = 0;

  const read = () => {
    const ticket = ++latest;
    const sessionId = currentSession("h2h")?.id;
    if (sessionId === undefined) {
      setAgents([]);
      setReadError(undefined);
      return;
    }
    listSessionAgents(sessionId).then(
      (list) => {
        if (ticket !== latest) return;
        setAgents(list);
        setReadError(undefined);
      },
      (err: unknown) => {
        if (ticket !== latest) return;
        setAgents([]);
        setReadError(errorText(err));
      },
    );
  };

  createEffect(on(() => currentSession("h2h")?.id, read));

  return (
    <div class="flex flex-col gap-4 p-4 h2h-slide-from-left" data-view="agent-list">
      <Breadcrumb items={[{ label: "Session agents" }]} />
      <Show when={readError()}>
        {(error) => <FailureNote lead="The agents of this session could not be read." error={error()} />}
      </Show>
      <ul
        class="flex flex-col gap-2"
        onDragOver={(event) => {
          event.preventDefault();
          if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
        }}
        onDrop={(event) => event.preventDefault()}
      >
        <For each={agents()}>{(agent) => <AgentRow agent={agent} />}</For>
      </ul>
      <div>
        <SeedPicker onAdded={read} />
      </div>
    </div>
  );
}
