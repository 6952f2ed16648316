// The right pane of the models screen: the selected model's state, card and actions.
import { createEffect, createMemo, createSignal, For, lazy, on, onMount, Show, Suspense, untrack } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { Loader } from "~/components/Loader";
import { PlaceholderTitle } from "~/components/PlaceholderTitle";
import { Badge } from "~/components/ui/badge";
import { Button } from "~/components/ui/button";
import { showError } from "~/components/ui/toast";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "~/components/ui/tabs";
import { failureOf } from "~/lib/failures";
import { call } from "~/lib/commands";
import { errorText } from "~/lib/ipc";
import type { ModelCard } from "~/lib/records";
import {
  chooseDefaultModel,
  downloadEntry,
  downloadInfo,
  modelsStore,
  refreshRunningModels,
  selectedModel,
  type ModelFacts,
} from "~/stores/models";
import { ByteSize } from "./ByteSize";
import { DeleteModelDialog, DuplicateModelDialog } from "./ModelDialogs";
import { ModelStatusLine } from "./ModelStatusLine";
import { ModelSystemPromptEditor } from "./ModelSystemPromptEditor";
import { ProgressBar } from "./ProgressBar";

const CodeBlock = lazy(() => import("~/components/markdown/CodeBlock"));

export type { ModelCard } from "~/lib/records";

type ModelTabValue = "details" | "modelfile" | "info" | "parameters" | "template" | "system-prompt";

const [modelTab, setModelTab] = createSignal<ModelTabValue>("details");

/** The pane's selected tab, one for all models, kept while the interface runs. */
export { modelTab, setModelTab };

const TAB_LABELS: Record<ModelTabValue, string> = {
  details: "Details",
  modelfile: "Modelfile",
  info: "Model Info",
  parameters: "Parameters",
  template: "Template",
  "system-prompt": "System Prompt",
};

/** The tabs that a card offers, in their order. */
function presentTabs(card: ModelCard): ModelTabValue[] {
  const tabs: ModelTabValue[] = [];
  if (card.details != null) tabs.push("details");
  tabs.push("modelfile");
  if (card.model_info != null) tabs.push("info");
  if (card.parameters != null) tabs.push("parameters");
  tabs.push("template", "system-prompt");
  return tabs;
}

const isNested = (value: unknown) => value !== null && typeof value === "object";

/**
 * A value of the model's metadata as plain text: numbers, strings and booleans as they are, a list
 * of them joined with ",", and anything holding an object as formatted JSON.
 */
export function infoText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value) && !value.some(isNested)) return value.join(",");
  if (isNested(value)) return JSON.stringify(value, null, 2);
  return String(value);
}

function Table(props: { rows: [string, string][] }) {
  return (
    <table class="w-full text-sm">
      <tbody>
        <For each={props.rows}>
          {([label, value]) => (
            <tr class="border-b last:border-b-0">
              <td class="w-1/3 py-2 pr-4 align-top font-bold">{label}</td>
              <td class="whitespace-pre-wrap break-all py-2">{value}</td>
            </tr>
          )}
        </For>
      </tbody>
    </table>
  );
}

function ModelFactsTable(props: { facts: ModelFacts }) {
  return (
    <Table
      rows={[
        ["Format", props.facts.format],
        ["Parent Model", props.facts.parent_model ?? ""],
        ["Family", props.facts.family],
        ["Families", props.facts.families ? props.facts.families.join(",") : ""],
        ["Parameter Size", props.facts.parameter_size],
        ["Quantization Level", props.facts.quantization_level],
      ]}
    />
  );
}

function ModelInfoTable(props: { info: Record<string, unknown> }) {
  return <Table rows={Object.entries(props.info).map(([k, v]) => [k, infoText(v)])} />;
}

function Code(props: { code: string | null; lang?: string }) {
  return (
    <Show when={props.code !== null}>
      <Suspense fallback={<Loader />}>
        <CodeBlock code={props.code!} lang={props.lang} />
      </Suspense>
    </Show>
  );
}

function PullProgressRow(props: { completed?: number | null; total?: number | null }) {
  const value = () => {
    if (props.completed === undefined && props.total === undefined) return 0;
    if (typeof props.completed !== "number" || typeof props.total !== "number") return null;
    return props.completed;
  };
  return (
    <div class="flex items-center gap-3 text-xs" data-role="pull-progress">
      <ProgressBar class="flex-1" value={value()} max={typeof props.total === "number" ? props.total : 1} />
      <ByteSize completed={props.completed} total={props.total} />
    </div>
  );
}

function ModelView(props: { name: string }) {
  const entry = () => downloadEntry(props.name);
  const hasEntry = createMemo(() => downloadInfo().has(props.name));
  const isDefault = () => modelsStore.defaultModel === props.name;
  const [card, setCard] = createSignal<ModelCard | undefined>();
  const [cardError, setCardError] = createSignal<string | undefined>();
  const [loading, setLoading] = createSignal(false);
  let latest = 0;

  const fetchCard = (name: string) => {
    const run = ++latest;
    setCard(undefined);
    setCardError(undefined);
    const e = untrack(entry);
    if (e && e.type !== "success") {
      setLoading(false);
      return;
    }
    setLoading(true);
    call("get_model", { name })
      .then(
        (result) => {
          if (run === latest) setCard(result);
        },
        (err) => {
          if (run === latest) setCardError(errorText(err));
        },
      )
      .finally(() => {
        if (run === latest) setLoading(false);
      });
  };

  // The card is fetched again when the model changes or its pull entry comes or goes; not while
  // a pull of it is under way or has failed.
  createEffect(on([() => props.name, hasEntry], ([name]) => fetchCard(name)));

  const tabs = createMemo(() => {
    const c = card();
    return c ? presentTabs(c) : [];
  });

  createEffect(() => {
    const present = tabs();
    if (present.length > 0 && !present.includes(untrack(modelTab))) setModelTab(present[0]);
  });

  const setAsDefault = async () => {
    const previous = modelsStore.defaultModel;
    try {
      await chooseDefaultModel(props.name);
    } catch (err) {
      if (previous !== null) void chooseDefaultModel(previous).catch(() => {});
      const failure = failureOf(err);
      showError(failure.summary, failure.details);
    }
  };

  return (
    <div class="flex flex-col gap-4">
      <div class="rounded-lg border p-4">
        <div class="flex flex-wrap items-center gap-2">
          <h2 class="break-all text-xl font-bold">{props.name}</h2>
          <Show when={isDefault()}>
            <Badge variant="outline">Default</Badge>
          </Show>
          <Show when={!entry()}>
            <div class="ml-auto flex items-center gap-2">
              <Show when={!isDefault()}>
                <Button variant="outline" onClick={() => void setAsDefault()}>
                  Set as default
                </Button>
              </Show>
              <DuplicateModelDialog name={props.name} />
              <DeleteModelDialog name={props.name} />
            </div>
          </Show>
        </div>
        <div class="mt-2">
          <ModelStatusLine name={props.name} />
        </div>
      </div>
      <Show when={loading()}>
        <Loader text="Loading..." />
      </Show>
      <Show when={cardError()}>
        {(error) => (
          <FailureNote lead="The details of this model could not be read." error={error()}>
            <div>
              <Button variant="outline" size="sm" class="mt-1" onClick={() => fetchCard(props.name)}>
                Retry
              </Button>
            </div>
          </FailureNote>
        )}
      </Show>
      <Show when={entry()?.type === "inProgress" ? entry() : undefined} keyed>
        {(e) => e.type === "inProgress" && <PullProgressRow completed={e.completed} total={e.total} />}
      </Show>
      <Show when={card()}>
        {(c) => (
          <Tabs value={modelTab()} onChange={(value: string) => setModelTab(value as ModelTabValue)}>
            <div class="sticky top-0 z-10 bg-background pb-2">
              {/* In a narrow pane the tabs wrap onto a second row rather than run out of it. */}
              <TabsList class="h-auto max-w-full flex-wrap justify-start">
                <For each={tabs()}>{(tab) => <TabsTrigger value={tab}>{TAB_LABELS[tab]}</TabsTrigger>}</For>
              </TabsList>
            </div>
            <Show when={c().details}>
              {(facts) => (
                <TabsContent value="details">
                  <ModelFactsTable facts={facts()} />
                </TabsContent>
              )}
            </Show>
            <TabsContent value="modelfile">
              <Code code={c().modelfile} lang="modelfile" />
            </TabsContent>
            <Show when={c().model_info}>
              {(info) => (
                <TabsContent value="info">
                  <ModelInfoTable info={info()} />
                </TabsContent>
              )}
            </Show>
            <Show when={c().parameters != null}>
              <TabsContent value="parameters">
                <Code code={c().parameters} />
              </TabsContent>
            </Show>
            <TabsContent value="template">
              <Code code={c().template} lang="ollama/template" />
            </TabsContent>
            <TabsContent value="system-prompt">
              <ModelSystemPromptEditor name={props.name} />
            </TabsContent>
          </Tabs>
        )}
      </Show>
    </div>
  );
}

export function ModelPane() {
  onMount(() => void refreshRunningModels().catch(() => {}));
  return (
    <Show when={selectedModel()} fallback={<PlaceholderTitle />}>
      {(name) => (
        <div class="h-full overflow-y-auto p-4">
          <ModelView name={name()} />
        </div>
      )}
    </Show>
  );
}
