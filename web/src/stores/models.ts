// Minimal stand-in for ModelsStore until the full store lands: the local model names and the
// default model, loaded through the same commands.
import { createStore } from "solid-js/store";
import { showError } from "~/components/ui/toast";
import { errorText, invoke } from "~/lib/ipc";

export interface LocalModel {
  name: string;
}

export interface ModelsState {
  modelList: LocalModel[];
  defaultModel: string | null;
  status: "unfetched" | "fetching" | "fetched" | "error";
}

const [modelsState, setModelsState] = createStore<ModelsState>({
  modelList: [],
  defaultModel: null,
  status: "unfetched",
});

export const modelsStore: Readonly<ModelsState> = modelsState;

export async function loadModels(): Promise<void> {
  setModelsState("status", "fetching");
  try {
    const local = await invoke<{ models: LocalModel[] }>("list_local_models");
    setModelsState({ modelList: local.models.map((m) => ({ name: m.name })), status: "fetched" });
    await invoke("list_running_models");
    const def = await invoke<string | null>("get_default_model");
    setModelsState("defaultModel", def ?? null);
  } catch (err) {
    setModelsState("status", "error");
    showError(errorText(err));
  }
}

export function ensureModelsLoaded(): void {
  if (modelsState.status === "unfetched") void loadModels();
}

export function isLocalModel(name: string): boolean {
  return modelsState.modelList.some((m) => m.name === name);
}
