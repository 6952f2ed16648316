// The editor of one agent of the current h2h session: name, model and system prompt, each saved
// when its field loses focus, and delete.
import Trash from "lucide-solid/icons/trash";
import { createEffect, createSignal, For, on, Show, untrack } from "solid-js";
import { Loader } from "~/components/Loader";
import { TextField, TextFieldInput, TextFieldLabel, TextFieldTextArea } from "~/components/ui/text-field";
import { Button } from "~/components/ui/button";
import { agentDisplayName, type AgentField } from "~/stores/agentSeeds";
import {
  deleteSessionAgent,
  getSessionAgent,
  selectedSessionAgent,
  setSelectedSessionAgent,
  updateSessionAgent,
  type SessionAgent,
} from "~/stores/headToHead";
import { currentSession } from "~/stores/sessions";
import { Breadcrumb } from "./Breadcrumb";

function AgentFields(props: { agent: SessionAgent; onSave: (field: AgentField) => void; onDelete: () => void }) {
  const initial = untrack(() => props.agent);
  const [name, setName] = createSignal(initial.name ?? "");
  const [model, setModel] = createSignal(initial.model);
  const [systemPrompt, setSystemPrompt] = createSignal(initial.systemPrompt ?? "");
  return (
    <div class="flex flex-col gap-4">
      <div class="flex items-end gap-2">
        <TextField class="flex flex-1 flex-col gap-2" value={name()} onChange={setName}>
          <TextFieldLabel>Name</TextFieldLabel>
          <TextFieldInput onBlur={() => props.onSave({ name: name() })} />
        </TextField>
        <TextField class="flex flex-1 flex-col gap-2" value={model()} onChange={setModel}>
          <TextFieldLabel>Model</TextFieldLabel>
          <TextFieldInput onBlur={() => props.onSave({ model: model() })} />
        </TextField>
        <Button variant="destructive" size="icon" aria-label="Delete agent" onClick={props.onDelete}>
          <Trash />
        </Button>
      </div>
      <TextField class="flex flex-col gap-2" value={systemPrompt()} onChange={setSystemPrompt}>
        <TextFieldLabel>System prompt</TextFieldLabel>
        <TextFieldTextArea class="min-h-48" onBlur={() => props.onSave({ systemPrompt: systemPrompt() })} />
      </TextField>
    </div>
  );
}

export function SessionAgentEditor() {
  const [agent, setAgent] = createSignal<SessionAgent | undefined>(undefined);
  const [loading, setLoading] = createSignal(false);

  const selectionIs = (id: number, sessionId: number) =>
    selectedSessionAgent() === id && currentSession("h2h")?.id === sessionId;

  /** Reads the selected agent; none (also: no current session) goes back to the list. */
  const read = (fresh: boolean) => {
    const id = selectedSessionAgent();
    const sessionId = currentSession("h2h")?.id;
    if (id === undefined) return;
    if (sessionId === undefined) {
      setSelectedSessionAgent(undefined);
      return;
    }
    if (fresh) {
      if (agent()?.id !== id) setAgent(undefined);
      setLoading(true);
    }
    getSessionAgent(id, sessionId).then(
      (found) => {
        if (!selectionIs(id, sessionId)) return;
        setLoading(false);
        if (found) setAgent(found);
        else setSelectedSessionAgent(undefined);
      },
      () => {
        if (selectionIs(id, sessionId)) setLoading(false);
      },
    );
  };

  createEffect(on([selectedSessionAgent, () => currentSession("h2h")?.id], () => read(true)));

  const save = (field: AgentField) => {
    const shown = agent();
    if (!shown) return;
    updateSessionAgent(shown.id, field).then(
      (updated) => {
        if (updated && agent()?.id === updated.id) setAgent(updated);
      },
      () => {},
    );
  };

  const remove = () => {
    const shown = agent();
    if (!shown) return;
    deleteSessionAgent(shown.id).then(
      () => read(false),
      () => {},
    );
  };

  return (
    <div class="flex flex-col gap-4 p-4 h2h-slide-from-right" data-view="agent-editor">
      <Breadcrumb
        items={[
          { label: "Session agents", onClick: () => setSelectedSessionAgent(undefined) },
          { label: agentDisplayName(agent()).displayName ?? "" },
        ]}
      />
      <Show when={!loading()} fallback={<Loader />}>
        <For each={agent() ? [agent()!.id] : []}>
          {() => <AgentFields agent={agent()!} onSave={save} onDelete={remove} />}
        </For>
      </Show>
    </div>
  );
}
