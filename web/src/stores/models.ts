// ModelsStore, DownloadInfo and SelectedModel: the interface's copy of the server's models, the
// pulls under way and the model shown in the models screen's pane.
import * as v from "valibot";
import { createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { call } from "~/lib/commands";
import { emit, errorText } from "~/lib/ipc";
import { notifyFailure, notifyWarning } from "~/lib/notify";
import {
  LoadedModelSchema,
  LocalModelSchema,
  type LoadedModel,
  type LocalModel,
  type PullProgress,
} from "~/lib/records";

export {
  LoadedModelSchema,
  LocalModelSchema,
  ModelFactsSchema,
  type LoadedModel,
  type LocalModel,
  type ModelFacts,
  type PullProgress,
} from "~/lib/records";

// ---- Model lists ----------------------------------------------------------------------------

/**
 * Calls a model list command and validates each record on its own: a record that does not match
 * is left out and named in a warning, so that one odd model never hides the others.
 */
async function loadModelList<S extends v.GenericSchema>(
  cmd: "list_local_models" | "list_running_models",
  schema: S,
): Promise<v.InferOutput<S>[]> {
  const { models } = await call(cmd);
  const kept: v.InferOutput<S>[] = [];
  const skipped: string[] = [];
  for (const raw of models) {
    const result = v.safeParse(schema, raw);
    if (result.success) {
      kept.push(result.output);
    } else {
      const name = (raw as { name?: unknown } | null)?.name;
      skipped.push(`${typeof name === "string" ? name : "(no name)"}: ${v.summarize(result.issues)}`);
    }
  }
  if (skipped.length > 0) {
    notifyWarning(
      skipped.length === 1
        ? "One model record could not be read and is not listed."
        : `${skipped.length} model records could not be read and are not listed.`,
      skipped.join("\n"),
    );
  }
  return kept;
}

type ModelsStatus = "unfetched" | "fetching" | "fetched" | "error";

export interface ModelsState {
  modelList: LocalModel[];
  defaultModel: string | null;
  activeModels: LoadedModel[];
  status: ModelsStatus;
}

// ---- ModelsStore ----------------------------------------------------------------------------

const [modelsState, setModelsState] = createStore<ModelsState>({
  modelList: [],
  defaultModel: null,
  activeModels: [],
  status: "unfetched",
});

/** The store, read reactively: `modelsStore.modelList`, `.defaultModel`, `.activeModels`, `.status`. */
export const modelsStore: Readonly<ModelsState> = modelsState;

// Why the last poll of the running models failed; null while their state is known.
const [runningModelsError, setRunningModelsError] = createSignal<string | null>(null);

/** The failure of the last running-models poll, or null: while set, which models run is unknown. */
export { runningModelsError };

async function fetchRunningModels(): Promise<void> {
  try {
    setModelsState("activeModels", await loadModelList("list_running_models", LoadedModelSchema));
    setRunningModelsError(null);
  } catch (err) {
    setRunningModelsError(errorText(err));
    throw err;
  }
}

/**
 * Reloads the whole store: local models, then running models, then the default model. A failure
 * sets "error" and shows an error toast; what was stored before it stays. A failed poll of the
 * running models only makes their state unknown. Always completes.
 */
export async function loadModels(): Promise<void> {
  setModelsState("status", "fetching");
  try {
    const local = await loadModelList("list_local_models", LocalModelSchema);
    setModelsState({ modelList: local, status: "fetched" });
    await fetchRunningModels().catch(() => {});
    const def = await call("get_default_model");
    setModelsState("defaultModel", def ?? null);
  } catch (err) {
    setModelsState("status", "error");
    notifyFailure(err);
  }
}

/** Loads the store once, the first time it is used while nothing was fetched yet. */
export function ensureModelsLoaded(): void {
  if (modelsState.status === "unfetched") void loadModels();
}

/** The store for a component: loads it on first use. */
export function useModelsStore(): Readonly<ModelsState> {
  ensureModelsLoaded();
  return modelsStore;
}

/**
 * Replaces `activeModels`; a failure is passed to the caller, keeps the last list and makes the
 * running state unknown.
 */
export function refreshRunningModels(): Promise<void> {
  return fetchRunningModels();
}

/** Stores a new default model; the store changes only when the call succeeds. */
export async function chooseDefaultModel(name: string): Promise<void> {
  await call("set_default_model", { newModel: name });
  setModelsState("defaultModel", name);
}

/** Whether a local model has exactly this name. */
export function isLocalModel(name: string): boolean {
  return modelsState.modelList.some((m) => m.name === name);
}

/** Whether the server holds this model loaded. */
export function isActiveModel(name: string): boolean {
  return modelsState.activeModels.some((m) => m.name === name);
}

/** The name with ":latest" appended when it carries no tag. */
export function withDefaultTag(name: string): string {
  return name.includes(":") ? name : `${name}:latest`;
}

// ---- DownloadInfo ---------------------------------------------------------------------------

const [downloads, setDownloads] = createSignal<ReadonlyMap<string, PullProgress>>(new Map());

/** The pulls started from the pull dialog, by the name they were started with, in order of adding. */
export function downloadInfo(): ReadonlyMap<string, PullProgress> {
  return downloads();
}

/** The entry of one name, reactively. */
export function downloadEntry(name: string): PullProgress | undefined {
  return downloads().get(name);
}

/** Sets the entry of a name; a name already present keeps its place. */
export function setDownloadEntry(name: string, entry: PullProgress): void {
  setDownloads((map) => new Map(map).set(name, entry));
}

export function removeDownloadEntry(name: string): void {
  setDownloads((map) => {
    if (!map.has(name)) return map;
    const next = new Map(map);
    next.delete(name);
    return next;
  });
}

// ---- SelectedModel --------------------------------------------------------------------------

const [selectedModel, setSelectedModel] = createSignal<string | null>(null);

/** The model shown in the models screen's pane, or null. */
export { selectedModel, setSelectedModel };

// ---- Cancelling a pull ----------------------------------------------------------------------

/** The model name with every character but ASCII letters, digits, "-", "/", ":" and "_" as "_". */
function eventSafeName(name: string): string {
  let out = "";
  for (const ch of name) out += /^[A-Za-z0-9\-/:_]$/.test(ch) ? ch : "_";
  return out;
}

/** The event that cancels the pull of a model. */
export function pullCancelEventName(name: string): string {
  return `cancel-pull/${eventSafeName(name)}`;
}

/** Asks the back end to stop the pull of a model. */
export function cancelPull(name: string): Promise<void> {
  return emit(pullCancelEventName(name));
}
