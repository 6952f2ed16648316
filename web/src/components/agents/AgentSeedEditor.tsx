import Pen from "lucide-solid/icons/pen";
import { createEffect, createSignal, Match, on, Show, Switch, untrack } from "solid-js";
import { PageLoader } from "~/components/Loader";
import { PlaceholderTitle } from "~/components/PlaceholderTitle";
import { reportError } from "~/components/reportError";
import { Button } from "~/components/ui/button";
import { TextField, TextFieldInput, TextFieldLabel, TextFieldTextArea } from "~/components/ui/text-field";
import { TooltipButton } from "~/components/ui/tooltip-button";
import {
  agentDisplayName,
  getAgentTemplate,
  useAgentSeeds,
  type AgentField,
  type AgentTemplate,
} from "~/stores/agentSeeds";

type Loaded = { state: "loading" } | { state: "none" } | { state: "shown"; seed: AgentTemplate };

function SeedView(props: { seed: AgentTemplate; onEdit: () => void }) {
  const label = () => agentDisplayName(props.seed);
  return (
    <div class="flex flex-col gap-4 p-6" data-mode="view">
      <div class="flex items-start justify-between gap-4">
        <div class="flex min-w-0 flex-col">
          <h2 class="truncate text-2xl font-bold" data-part="display-name">
            {label().displayName}
          </h2>
          <Show when={label().displayModel !== undefined}>
            <span class="truncate text-muted-foreground" data-part="display-model">
              {label().displayModel}
            </span>
          </Show>
        </div>
        <TooltipButton tooltip="Edit" variant="outline" size="icon" onClick={props.onEdit}>
          <Pen />
        </TooltipButton>
      </div>
      <section class="rounded-md bg-muted p-4">
        <h3 class="mb-2 text-sm font-bold">System prompt</h3>
        <Show when={props.seed.systemPrompt} fallback={<p class="italic text-muted-foreground">(Empty)</p>}>
          <p class="whitespace-pre-wrap break-words" data-part="system-prompt">
            {props.seed.systemPrompt}
          </p>
        </Show>
      </section>
    </div>
  );
}

/** Texts typed into a seed's fields whose saving failed, by field. */
type Unsaved = Partial<Record<"name" | "model" | "systemPrompt", string>>;

/**
 * The edit form: the fields start from the seed shown when it opens, or from the text of a field
 * whose save failed, and then hold what is typed.
 */
function SeedForm(props: {
  seed: AgentTemplate;
  unsaved: Unsaved;
  onSave: (field: AgentField) => void;
  onDone: () => void;
}) {
  const initial = untrack(() => props.seed);
  const typed = untrack(() => props.unsaved);
  const [name, setName] = createSignal(typed.name ?? initial.name ?? "");
  const [model, setModel] = createSignal(typed.model ?? initial.model);
  const [systemPrompt, setSystemPrompt] = createSignal(typed.systemPrompt ?? initial.systemPrompt ?? "");
  return (
    <div class="flex flex-col gap-4 p-6" data-mode="edit">
      <div class="flex items-end gap-2">
        <TextField class="flex flex-1 flex-col gap-2" name="name" value={name()} onChange={setName}>
          <TextFieldLabel>Name</TextFieldLabel>
          <TextFieldInput placeholder="Agent name" onBlur={() => props.onSave({ name: name() })} />
        </TextField>
        <TextField class="flex flex-1 flex-col gap-2" name="model" value={model()} onChange={setModel}>
          <TextFieldLabel>Model</TextFieldLabel>
          <TextFieldInput placeholder="Model name" onBlur={() => props.onSave({ model: model() })} />
        </TextField>
        <Button variant="outline" size="sm" onClick={props.onDone}>
          Done
        </Button>
      </div>
      <TextField class="flex flex-col gap-2" name="system-prompt" value={systemPrompt()} onChange={setSystemPrompt}>
        <TextFieldLabel>System prompt</TextFieldLabel>
        <TextFieldTextArea class="min-h-48" onBlur={() => props.onSave({ systemPrompt: systemPrompt() })} />
      </TextField>
    </div>
  );
}

/** The editor pane: the selected seed, read again whenever the selection changes and after each save. */
export function AgentSeedEditor() {
  const store = useAgentSeeds();
  const [loaded, setLoaded] = createSignal<Loaded>({ state: "none" });
  const [editing, setEditing] = createSignal(false);

  /** Reads the seed; an answer for a seed that is no longer selected is dropped. */
  const read = (id: number, fresh: boolean) => {
    if (fresh) setLoaded({ state: "loading" });
    getAgentTemplate(id).then(
      (seed) => {
        if (store.selectedSeedId !== id) return;
        setLoaded(seed ? { state: "shown", seed } : { state: "none" });
      },
      (err: unknown) => {
        if (store.selectedSeedId !== id || !fresh) return;
        setLoaded({ state: "none" });
        reportError("The agent seed could not be read.", err);
      },
    );
  };

  createEffect(
    on(
      () => store.selectedSeedId,
      (id) => {
        if (id === undefined) setLoaded({ state: "none" });
        else read(id, true);
      },
    ),
  );

  const shown = () => {
    const l = loaded();
    return l.state === "shown" ? l.seed : undefined;
  };

  // The fields of the selected seed whose save failed: the form, opened again if Done closed it,
  // holds their text until they are saved.
  const [unsaved, setUnsaved] = createSignal<{ id: number; fields: Unsaved }>();
  const unsavedOf = (id: number): Unsaved => (unsaved()?.id === id ? unsaved()!.fields : {});

  // The last send of each field: a failure of an older one does not put its text back.
  let sends = 0;
  const lastSend = new Map<string, number>();

  /** Sends one field of a seed; a failure says so, keeps the text in the form and offers to send it again. */
  const saveTo = (id: number, field: AgentField) => {
    const seq = ++sends;
    const keys = Object.keys(field) as (keyof Unsaved)[];
    for (const key of keys) lastSend.set(key, seq);
    if (unsaved()?.id === id) {
      const rest = { ...unsaved()!.fields };
      for (const key of keys) delete rest[key];
      setUnsaved({ id, fields: rest });
    }
    store.updateSeed(id, field).then(
      () => read(id, false),
      (err: unknown) => {
        reportError("The agent seed was not saved.", err, { label: "Retry", onClick: () => saveTo(id, field) });
        if (store.selectedSeedId !== id || keys.some((key) => lastSend.get(key) !== seq)) return;
        setUnsaved({ id, fields: { ...unsavedOf(id), ...field } });
        setEditing(true);
      },
    );
  };

  /** Closes the form, sending again the fields whose save failed. */
  const done = () => {
    setEditing(false);
    const seed = shown();
    if (!seed) return;
    for (const [key, text] of Object.entries(unsavedOf(seed.id))) saveTo(seed.id, { [key]: text } as AgentField);
  };

  const save = (field: AgentField) => {
    const seed = shown();
    if (seed) saveTo(seed.id, field);
  };

  return (
    <div class="h-full overflow-y-auto" data-pane="seed-editor">
      <Switch>
        <Match when={store.selectedSeedId === undefined}>
          <PlaceholderTitle />
        </Match>
        <Match when={loaded().state === "loading"}>
          <PageLoader />
        </Match>
        <Match when={shown()}>
          {(seed) => (
            <Show when={editing()} fallback={<SeedView seed={seed()} onEdit={() => setEditing(true)} />}>
              <SeedForm seed={seed()} unsaved={unsavedOf(seed().id)} onSave={save} onDone={done} />
            </Show>
          )}
        </Match>
      </Switch>
    </div>
  );
}
