// ModelsStore, DownloadInfo and SelectedModel: the interface's copy of the server's models, the
// pulls under way and the model shown in the models screen's pane.
import * as v from "valibot";
import { createSignal } from "solid-js";
import { createStore } from "solid-js/store";
import { showError } from "~/components/ui/toast";
import { errorText, invoke } from "~/lib/ipc";
import { dateTime, invokeValidated, record } from "~/lib/validate";

// ---- Records --------------------------------------------------------------------------------

const integer = v.pipe(v.number(), v.integer());

export const ModelFactsSchema = v.object({
  parent_model: v.string(),
  format: v.string(),
  family: v.string(),
  families: v.nullable(v.array(v.string())),
  parameter_size: v.string(),
  quantization_level: v.string(),
});
export type ModelFacts = v.InferOutput<typeof ModelFactsSchema>;

export const LocalModelSchema = record({
  name: v.string(),
  modified_at: dateTime,
  size: integer,
  digest: v.string(),
  details: ModelFactsSchema,
});
export type LocalModel = v.InferOutput<typeof LocalModelSchema>;

export const LoadedModelSchema = record({
  name: v.string(),
  size: v.number(),
  details: ModelFactsSchema,
  expires_at: dateTime,
  size_vram: integer,
});
export type LoadedModel = v.InferOutput<typeof LoadedModelSchema>;

const LocalModelListSchema = v.object({ models: v.array(LocalModelSchema) });
const LoadedModelListSchema = v.object({ models: v.array(LoadedModelSchema) });

/** A message of a pull's channel, or an entry that the interface makes itself. */
export type PullProgress =
  | { id: string; type: "inProgress"; message: string; total?: number | null; completed?: number | null }
  | { id: string; type: "success" }
  | { id: string; type: "failure"; message: string }
  | { id: string; type: "canceled"; message: string };

export type ModelsStatus = "unfetched" | "fetching" | "fetched" | "error";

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

/**
 * Reloads the whole store: local models, then running models, then the default model. A failure
 * sets "error" and shows an error toast; what was stored before it stays. Always completes.
 */
export async function loadModels(): Promise<void> {
  setModelsState("status", "fetching");
  try {
    const local = await invokeValidated("list_local_models", LocalModelListSchema);
    setModelsState({ modelList: local.models, status: "fetched" });
    const running = await invokeValidated("list_running_models", LoadedModelListSchema);
    setModelsState("activeModels", running.models);
    const def = await invoke<string | null>("get_default_model");
    setModelsState("defaultModel", def ?? null);
  } catch (err) {
    setModelsState("status", "error");
    showError(errorText(err));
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

/** Replaces `activeModels`; a failure is passed to the caller and changes nothing. */
export async function refreshRunningModels(): Promise<void> {
  const running = await invokeValidated("list_running_models", LoadedModelListSchema);
  setModelsState("activeModels", running.models);
}

/** Stores a new default model; the store changes only when the call succeeds. */
export async function chooseDefaultModel(name: string): Promise<void> {
  await invoke("set_default_model", { newModel: name });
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
export function eventSafeName(name: string): string {
  let out = "";
  for (const ch of name) out += /^[A-Za-z0-9\-/:_]$/.test(ch) ? ch : "_";
  return out;
}

/** The event that cancels the pull of a model. */
export function pullCancelEventName(name: string): string {
  return `cancel-pull/${eventSafeName(name)}`;
}
