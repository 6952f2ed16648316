// Model records as the back end writes them, for tests.

export const FACTS = {
  parent_model: "",
  format: "gguf",
  family: "llama",
  families: ["llama"],
  parameter_size: "8.0B",
  quantization_level: "Q4_K_M",
};

export function localModel(name: string, extra: Record<string, unknown> = {}) {
  return {
    name,
    modified_at: "2024-05-01T10:00:00.5+02:00",
    size: 4_661_224_676,
    digest: "sha256:abc",
    details: FACTS,
    ...extra,
  };
}

export function loadedModel(name: string, extra: Record<string, unknown> = {}) {
  return {
    name,
    model: name,
    size: 5_000_000_000,
    digest: "sha256:abc",
    details: FACTS,
    expires_at: "2030-01-01T00:00:00Z",
    size_vram: 4_000_000_000,
    ...extra,
  };
}

import type { FakeBridge } from "./fakeBridge";
import { downloadInfo, loadModels, removeDownloadEntry, setSelectedModel } from "~/stores/models";

/** Puts the shared model state back to a known start: these lists loaded, no pulls, no selection. */
export async function resetModelState(
  bridge: FakeBridge,
  local: unknown[] = [],
  running: unknown[] = [],
  def: string | null = null,
): Promise<void> {
  bridge.on("list_local_models", () => ({ models: local }));
  bridge.on("list_running_models", () => ({ models: running }));
  bridge.on("get_default_model", () => def);
  for (const name of [...downloadInfo().keys()]) removeDownloadEntry(name);
  setSelectedModel(null);
  await loadModels();
  bridge.calls.length = 0;
}
