// The left pane of the models screen: the pulls under way, then the local models.
import CircleAlert from "lucide-solid/icons/circle-exclamation-point";
import RefreshCw from "lucide-solid/icons/refresh-cw";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import X from "lucide-solid/icons/x";
import { createMemo, For, Show } from "solid-js";
import { Loader } from "~/components/Loader";
import { PageHeader } from "~/components/PageHeader";
import { Badge } from "~/components/ui/badge";
import { showPromise, showSuccess } from "~/components/ui/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "~/components/ui/tooltip";
import { TooltipButton } from "~/components/ui/tooltip-button";
import { describeFailure, failureOf } from "~/lib/failures";
import { cx } from "~/lib/utils";
import {
  downloadInfo,
  isActiveModel,
  loadModels,
  modelsStore,
  cancelPull,
  removeDownloadEntry,
  runningModelsError,
  selectedModel,
  setSelectedModel,
} from "~/stores/models";
import { ByteSize } from "./ByteSize";
import { ProgressBar } from "./ProgressBar";
import { PullDialog } from "./PullDialog";
import { RelativeTime } from "./RelativeTime";
import { StatusDot } from "./StatusDot";

interface ListEntry {
  name: string;
  status?: "inProgress" | "failure" | "canceled";
  message?: string;
  completedSize?: number;
  totalSize?: number;
  modifiedAt?: Date;
}

/** The rows of the list: pulls whose name is not a local model, in the map's order, then the models. */
function listEntries(): ListEntry[] {
  const local = new Set(modelsStore.modelList.map((m) => m.name));
  const out: ListEntry[] = [];
  for (const [name, entry] of downloadInfo()) {
    if (local.has(name)) continue;
    if (entry.type === "inProgress") {
      out.push({
        name,
        status: "inProgress",
        message: entry.message,
        completedSize: entry.completed ?? undefined,
        totalSize: entry.total ?? undefined,
      });
    } else if (entry.type === "failure" || entry.type === "canceled") {
      out.push({ name, status: entry.type, message: entry.message });
    }
  }
  for (const model of modelsStore.modelList) {
    out.push({ name: model.name, totalSize: model.size, modifiedAt: model.modified_at });
  }
  return out;
}

function stopPull(name: string): void {
  void showPromise(cancelPull(name), {
    loading: "Cancel request sent",
    success: "Pulling task canceled",
    error: (failure) => `Error: ${failureOf(failure).summary}`,
  }).catch(() => {});
}

/** The message of a pull: a failure as a sentence, with the text as received in its tooltip. */
function EntryMessage(props: { entry: ListEntry }) {
  const failure = () => (props.entry.status === "failure" ? describeFailure(props.entry.message ?? "") : undefined);
  return (
    <span class="min-w-0 truncate" data-role="message" title={failure()?.details ?? failure()?.summary}>
      {failure()?.summary ?? props.entry.message}
    </span>
  );
}

function EntryRow(props: { entry: ListEntry }) {
  const selected = () => selectedModel() === props.entry.name;
  const isDefault = () => modelsStore.defaultModel === props.entry.name;
  return (
    <div
      role="option"
      aria-selected={selected()}
      data-name={props.entry.name}
      class={cx(
        "relative cursor-pointer overflow-hidden rounded-md px-3 py-2 text-sm transition-colors",
        selected()
          ? "bg-primary text-primary-foreground"
          : "bg-secondary text-secondary-foreground hover:bg-secondary/80",
      )}
      onClick={(event) => {
        event.stopPropagation();
        setSelectedModel(props.entry.name);
      }}
    >
      <div class="flex items-center gap-2">
        <Show when={props.entry.status === "failure"}>
          <TriangleAlert class="size-4 shrink-0 text-destructive dark:text-red-400" aria-label="Failed" />
        </Show>
        <Show when={props.entry.status === "inProgress"}>
          <Loader class="text-current" />
        </Show>
        <span class="truncate font-bold">{props.entry.name}</span>
        <Show when={runningModelsError() === null && isActiveModel(props.entry.name)}>
          <StatusDot status="success" />
        </Show>
        <Show when={isDefault()}>
          <Tooltip openDelay={300}>
            <TooltipTrigger as="span" class="inline-flex">
              <Badge variant={selected() ? "secondary" : "default"}>Default</Badge>
            </TooltipTrigger>
            <TooltipContent>Newly created sessions will use this model.</TooltipContent>
          </Tooltip>
        </Show>
        <Show when={props.entry.status}>
          {(status) => (
            <TooltipButton
              tooltip={status() === "inProgress" ? "Cancel" : "Remove"}
              variant="ghost"
              size="icon"
              class="ml-auto size-6"
              onClick={(event) => {
                event.stopPropagation();
                if (status() === "inProgress") stopPull(props.entry.name);
                else removeDownloadEntry(props.entry.name);
              }}
            >
              <X />
            </TooltipButton>
          )}
        </Show>
      </div>
      <div class="mt-1 flex items-center gap-2 text-xs opacity-80">
        <Show when={props.entry.message !== undefined}>
          <EntryMessage entry={props.entry} />
        </Show>
        <Show when={props.entry.modifiedAt}>
          {(date) => (
            <span class="truncate">
              Modified <RelativeTime date={date()} />
            </span>
          )}
        </Show>
        <span class="ml-auto">
          <ByteSize completed={props.entry.completedSize} total={props.entry.totalSize} />
        </span>
      </div>
      <Show when={props.entry.status === "inProgress"}>
        <ProgressBar
          class="mt-2"
          onPrimary={selected()}
          value={
            typeof props.entry.completedSize === "number" && typeof props.entry.totalSize === "number"
              ? props.entry.completedSize
              : null
          }
          max={props.entry.totalSize}
        />
      </Show>
    </div>
  );
}

export function ModelList() {
  const entries = createMemo(listEntries);
  // Rows are keyed by name: a pull's progress, many messages a second, updates its row in place
  // instead of building every row anew, which would drop a click pressed on one and released on
  // its successor (the Cancel button among them) and a hover.
  const byName = createMemo(() => new Map(entries().map((entry) => [entry.name, entry])));
  const names = createMemo(() => entries().map((entry) => entry.name), undefined, {
    equals: (a, b) => a.length === b.length && a.every((name, i) => name === b[i]),
  });
  const fetching = () => modelsStore.status === "fetching";

  const refresh = async () => {
    await loadModels();
    if (modelsStore.status === "fetched") showSuccess("Model list refreshed.");
  };

  // A container: the header's buttons lose their words when the pane is narrow.
  return (
    <div class="@container flex h-full flex-col">
      <PageHeader
        title="Models"
        buttons={
          <>
            <TooltipButton
              tooltip={fetching() ? "Refreshing..." : "Refresh model list"}
              variant="outline"
              size="icon"
              disabled={fetching()}
              onClick={() => void refresh()}
            >
              <RefreshCw class={cx(fetching() && "animate-spin")} />
            </TooltipButton>
            <PullDialog />
          </>
        }
      />
      <div
        role="listbox"
        aria-label="Models"
        class="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-3"
        onClick={() => setSelectedModel(null)}
      >
        <Show when={fetching()}>
          <Loader text="Loading" />
        </Show>
        <Show when={modelsStore.status === "error"}>
          <div
            role="alert"
            class="flex gap-3 rounded-lg border border-destructive/50 p-3 text-sm text-destructive dark:border-destructive dark:text-red-400"
          >
            <CircleAlert class="size-4 shrink-0" />
            <div>
              <div class="font-medium">Error</div>
              <div>Failed to fetch the model list.</div>
            </div>
          </div>
        </Show>
        <Show when={runningModelsError()}>
          {(error) => {
            const failure = () => describeFailure(error());
            return (
              <p
                class="px-1 text-xs text-muted-foreground"
                data-role="running-unknown"
                title={[failure().summary, failure().details].filter(Boolean).join("\n")}
              >
                Which models are loaded is unknown.
              </p>
            );
          }}
        </Show>
        <For each={names()}>
          {(name) => {
            // The last entry stands while a row that is going away is disposed.
            const entry = createMemo<ListEntry | undefined>((last) => byName().get(name) ?? last);
            return <EntryRow entry={entry()!} />;
          }}
        </For>
        <Show when={modelsStore.status === "fetched" && entries().length === 0}>
          <div class="px-1 py-6 text-center text-sm text-muted-foreground" data-role="no-models">
            <p class="font-medium text-foreground">No models on this server yet.</p>
            <p>Use the Pull button above to download one.</p>
          </div>
        </Show>
      </div>
    </div>
  );
}
