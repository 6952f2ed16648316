// The editor of one agent of the current h2h session: name, model and system prompt, each saved
// when its field loses focus, and delete.
import Trash from "lucide-solid/icons/trash";
import { createEffect, createSignal, For, on, Show, untrack } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { reportError } from "~/components/reportError";
import { Loader } from "~/components/Loader";
import { Button } from "~/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "~/components/ui/dialog";
import { TextField, TextFieldInput, TextFieldLabel, TextFieldTextArea } from "~/components/ui/text-field";
import { Tooltip, TooltipContent, TooltipTrigger } from "~/components/ui/tooltip";
import { errorText } from "~/lib/ipc";
import { agentDisplayName, type AgentField } from "~/stores/agentSeeds";
import { useChatHistory, useSessions } from "~/stores/app";
import { getCurrentBranch } from "~/stores/chatHistory";
import {
  agentDeletionImpact,
  deleteSessionAgent,
  deletesNothing,
  getSessionAgent,
  useHeadToHeadScreen,
  updateSessionAgent,
  type AgentDeletionImpact,
  type SessionAgent,
} from "~/stores/headToHead";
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
        <Tooltip openDelay={300}>
          <TooltipTrigger as={Button} variant="destructive" onClick={props.onDelete}>
            <Trash />
            Delete agent
          </TooltipTrigger>
          <TooltipContent>Delete this agent. Its turns in the conversation are deleted with it.</TooltipContent>
        </Tooltip>
      </div>
      <TextField class="flex flex-col gap-2" value={systemPrompt()} onChange={setSystemPrompt}>
        <TextFieldLabel>System prompt</TextFieldLabel>
        <TextFieldTextArea class="min-h-48" onBlur={() => props.onSave({ systemPrompt: systemPrompt() })} />
      </TextField>
    </div>
  );
}

const messages = (n: number) => `${n} ${n === 1 ? "message" : "messages"}`;

/** A delete that would take messages with it waits for this confirmation. */
interface PendingDelete {
  agent: SessionAgent;
  /** What goes with it; absent when the conversation could not be read. */
  impact?: AgentDeletionImpact;
  countError?: string;
}

function ConfirmAgentDelete(props: {
  pending: PendingDelete | undefined;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: (agent: SessionAgent) => void;
}) {
  const name = () => (props.pending ? agentDisplayName(props.pending.agent).displayName || "this agent" : "");
  return (
    <Dialog open={props.pending !== undefined} onOpenChange={(open) => !open && !props.deleting && props.onCancel()}>
      <DialogContent>
        <Show when={props.pending}>
          {(pending) => (
            <>
              <DialogHeader>
                <DialogTitle class="text-destructive dark:text-red-400">{`Delete ${name()}?`}</DialogTitle>
                <DialogDescription data-role="delete-impact" class="flex flex-col gap-2">
                  <Show when={pending().impact && pending().impact!.deleted > 0}>
                    <span>
                      {`This also deletes ${messages(pending().impact!.deleted)} of the ${pending().impact!.total} ` +
                        "in this conversation: the agent's first message and everything after it."}
                    </span>
                  </Show>
                  <Show when={pending().impact?.otherVersions}>
                    <span>
                      Other versions of the conversation may hold messages of this agent too; they are deleted with
                      everything after them.
                    </span>
                  </Show>
                  <Show when={pending().countError}>
                    {(error) => (
                      <FailureNote lead="The conversation could not be read to count the messages." error={error()}>
                        <span>Every message of this agent, and everything after it, is deleted with it.</span>
                      </FailureNote>
                    )}
                  </Show>
                  <span>This cannot be undone.</span>
                </DialogDescription>
              </DialogHeader>
              <DialogFooter class="gap-2">
                <Button variant="outline" disabled={props.deleting} onClick={props.onCancel}>
                  Cancel
                </Button>
                <Button
                  variant="destructive"
                  disabled={props.deleting}
                  onClick={() => props.onConfirm(pending().agent)}
                >
                  <Show when={!props.deleting} fallback={<Loader text="Deleting..." class="text-current" />}>
                    Delete
                  </Show>
                </Button>
              </DialogFooter>
            </>
          )}
        </Show>
      </DialogContent>
    </Dialog>
  );
}

export function SessionAgentEditor() {
  const { currentSession } = useSessions();
  const { reloadBranch } = useChatHistory();
  const { selectedSessionAgent, setSelectedSessionAgent } = useHeadToHeadScreen();
  const [agent, setAgent] = createSignal<SessionAgent | undefined>(undefined);
  const [loading, setLoading] = createSignal(false);
  // An agent that could not be read is said so; the fields are not offered empty to save over it.
  const [readError, setReadError] = createSignal<string>();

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
      setReadError(undefined);
      if (agent()?.id !== id) setAgent(undefined);
      setLoading(true);
    }
    getSessionAgent(id, sessionId).then(
      (found) => {
        if (!selectionIs(id, sessionId)) return;
        setLoading(false);
        setReadError(undefined);
        if (found) setAgent(found);
        else setSelectedSessionAgent(undefined);
      },
      (err: unknown) => {
        if (!selectionIs(id, sessionId)) return;
        setLoading(false);
        // A re-read after a save keeps the fields shown; a fresh read has nothing to show.
        if (agent()?.id !== id) setReadError(errorText(err));
      },
    );
  };

  createEffect(on([selectedSessionAgent, () => currentSession("h2h")?.id], () => read(true)));

  /** Sends one field of an agent; a failure says so and offers to send the same text again. */
  const saveTo = (id: number, field: AgentField) => {
    updateSessionAgent(id, field).then(
      (updated) => {
        if (updated && agent()?.id === updated.id) setAgent(updated);
      },
      (err: unknown) =>
        reportError("The agent was not saved.", err, { label: "Retry", onClick: () => saveTo(id, field) }),
    );
  };

  const save = (field: AgentField) => {
    const shown = agent();
    if (shown) saveTo(shown.id, field);
  };

  const [pendingDelete, setPendingDelete] = createSignal<PendingDelete | undefined>(undefined);
  const [deleting, setDeleting] = createSignal(false);

  const remove = async (target: SessionAgent) => {
    setDeleting(true);
    try {
      await deleteSessionAgent(target.id);
    } catch (err) {
      reportError("The agent was not deleted.", err);
      return;
    } finally {
      setDeleting(false);
    }
    setPendingDelete(undefined);
    // The chats that went with the agent leave the Chat tab too.
    void reloadBranch("h2h").catch(() => {});
    read(false);
  };

  /** Counts what the delete takes with it from the stored conversation; asks when that is anything. */
  const askToDelete = async () => {
    const shown = agent();
    const sessionId = currentSession("h2h")?.id;
    if (!shown || sessionId === undefined) return;
    let pending: PendingDelete;
    try {
      const impact = agentDeletionImpact(await getCurrentBranch(sessionId), shown.id);
      if (deletesNothing(impact)) {
        void remove(shown);
        return;
      }
      pending = { agent: shown, impact };
    } catch (err) {
      pending = { agent: shown, countError: errorText(err) };
    }
    if (agent()?.id === shown.id) setPendingDelete(pending);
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
        <Show when={readError()}>{(error) => <FailureNote lead="The agent could not be read." error={error()} />}</Show>
        <For each={agent() ? [agent()!.id] : []}>
          {() => <AgentFields agent={agent()!} onSave={save} onDelete={() => void askToDelete()} />}
        </For>
      </Show>
      <ConfirmAgentDelete
        pending={pendingDelete()}
        deleting={deleting()}
        onCancel={() => setPendingDelete(undefined)}
        onConfirm={(target) => void remove(target)}
      />
    </div>
  );
}
