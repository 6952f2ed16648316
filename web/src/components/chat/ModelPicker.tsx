// The model chooser of a chat screen's header: a palette of the local models, grouped by family.
import ChevronsUpDown from "lucide-solid/icons/chevrons-up-down";
import Search from "lucide-solid/icons/search";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import { createMemo, createSignal, For, Show } from "solid-js";
import { Dialog, DialogContent, DialogTitle } from "~/components/ui/dialog";
import { Button } from "~/components/ui/button";
import { useSessions } from "~/stores/app";
import { loadModels, modelsStore } from "~/stores/models";
import { useSessionMode } from "~/stores/sessionMode";
import { fuzzyScore } from "./fuzzy";

interface ModelGroup {
  name: string;
  models: string[];
}

/** The part of a model name before its first ":" (the whole name without one). */
export function modelGroupOf(name: string): string {
  const colon = name.indexOf(":");
  return colon < 0 ? name : name.slice(0, colon);
}

/** Groups in the order of their first model; with a query, matching entries only, best first. */
export function groupModels(names: readonly string[], query: string): ModelGroup[] {
  const groups = new Map<string, { name: string; entries: { model: string; score: number; at: number }[] }>();
  names.forEach((model, at) => {
    const score = fuzzyScore(query, model);
    if (score === undefined) return;
    const key = modelGroupOf(model);
    if (!groups.has(key)) groups.set(key, { name: key, entries: [] });
    groups.get(key)!.entries.push({ model, score, at });
  });
  const list = [...groups.values()];
  if (query) {
    for (const g of list) g.entries.sort((a, b) => b.score - a.score || a.at - b.at);
    list.sort((a, b) => b.entries[0].score - a.entries[0].score || a.entries[0].at - b.entries[0].at);
  }
  return list.map((g) => ({ name: g.name, models: g.entries.map((e) => e.model) }));
}

export function ModelPicker() {
  const { missingSessionModel, resolveModel, setModeModel } = useSessions();
  const mode = useSessionMode();
  const [open, setOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  const groups = createMemo(() =>
    groupModels(
      modelsStore.modelList.map((m) => m.name),
      query(),
    ),
  );

  const openPalette = () => {
    setQuery("");
    setOpen(true);
    void loadModels();
  };
  const choose = async (model: string) => {
    try {
      await setModeModel(model, mode);
      setOpen(false);
    } catch {
      // The palette stays open.
    }
  };

  // The session's prompts go to its own model: when the server lacks it, the picker says so rather
  // than name another model.
  const missing = () => missingSessionModel(mode);
  return (
    <>
      <Button variant="ghost" class="gap-1 px-2" aria-label="Choose model" onClick={openPalette}>
        <Show
          when={missing()}
          fallback={
            <span class="w-36 truncate text-left" data-part="resolved-model">
              {resolveModel(mode) ?? ""}
            </span>
          }
        >
          {(model) => (
            <span
              class="flex items-center gap-1 text-left text-yellow-600 dark:text-yellow-400"
              data-part="missing-model"
            >
              <TriangleAlert class="size-4 shrink-0" aria-hidden="true" />
              <span class="max-w-36 truncate">{model()}</span>{" "}
              <span class="whitespace-nowrap">is not on the Ollama server: choose a model</span>
            </span>
          )}
        </Show>
        <ChevronsUpDown class="opacity-60" />
      </Button>
      <Dialog open={open()} onOpenChange={setOpen}>
        <DialogContent class="gap-0 p-0">
          <DialogTitle class="sr-only">Choose a model</DialogTitle>
          <div class="flex items-center gap-2 border-b px-3">
            <Search class="size-4 text-muted-foreground" />
            <input
              class="h-11 min-w-0 flex-1 bg-transparent text-sm outline-none"
              placeholder="Search local models"
              value={query()}
              onInput={(e) => setQuery(e.currentTarget.value)}
              onKeyDown={(e) => {
                const first = groups()[0]?.models[0];
                if (e.key === "Enter" && first) {
                  e.preventDefault();
                  void choose(first);
                }
              }}
            />
          </div>
          <div class="max-h-80 overflow-y-auto p-1" role="listbox">
            <Show when={groups().length > 0} fallback={<p class="py-6 text-center text-sm">No matched model found.</p>}>
              <For each={groups()}>
                {(group) => (
                  <div role="group" aria-label={group.name}>
                    <div class="px-2 py-1.5 text-xs font-medium text-muted-foreground">{group.name}</div>
                    <For each={group.models}>
                      {(model) => (
                        <button
                          type="button"
                          role="option"
                          class="w-full rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent"
                          onClick={() => void choose(model)}
                        >
                          {model}
                        </button>
                      )}
                    </For>
                  </div>
                )}
              </For>
            </Show>
          </div>
        </DialogContent>
      </Dialog>
    </>
  );
}
