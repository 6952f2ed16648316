// The palette of the local models that the model picker opens: a search field and the models by
// family; choosing one makes it the session's model.
import Search from "lucide-solid/icons/search";
import { createEffect, createMemo, createSignal, For, on, Show } from "solid-js";
import { Dialog, DialogContent, DialogTitle } from "~/components/ui/dialog";
import { createPaletteHighlight } from "~/components/ui/paletteHighlight";
import { cx } from "~/lib/utils";
import { useSessions } from "~/stores/app";
import { modelsStore } from "~/stores/models";
import { useSessionMode } from "~/stores/sessionMode";
import { groupModels } from "./modelGroups";

export default function ModelPalette(props: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const { setModeModel } = useSessions();
  const mode = useSessionMode();
  const [query, setQuery] = createSignal("");
  const groups = createMemo(() =>
    groupModels(
      modelsStore.modelList.map((m) => m.name),
      query(),
    ),
  );
  // Each opening starts with an empty query.
  createEffect(
    on(
      () => props.open,
      (open) => {
        if (open) setQuery("");
      },
    ),
  );

  const choose = async (model: string) => {
    try {
      await setModeModel(model, mode);
      props.onOpenChange(false);
    } catch {
      // The palette stays open.
    }
  };

  // The entries in the order shown: by group.
  const shownModels = createMemo(() => groups().flatMap((g) => g.models));
  const highlight = createPaletteHighlight(shownModels, (model) => void choose(model));

  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent class="gap-0 p-0">
        <DialogTitle class="sr-only">Choose a model</DialogTitle>
        <div class="flex items-center gap-2 border-b px-3">
          <Search class="size-4 text-muted-foreground" />
          <input
            class="h-11 min-w-0 flex-1 bg-transparent text-sm outline-none"
            placeholder="Search local models"
            value={query()}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={(e) => highlight.onKeyDown(e)}
          />
        </div>
        <div ref={(el) => highlight.setList(el)} class="max-h-80 overflow-y-auto p-1" role="listbox">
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
                        aria-selected={highlight.isHighlighted(model)}
                        class={cx(
                          "w-full rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent",
                          highlight.isHighlighted(model) && "bg-accent",
                        )}
                        onPointerMove={() => highlight.point(model)}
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
  );
}
