// The model chooser of a chat screen's header: a button naming the model, and the palette of the
// local models it opens (made, and its code loaded, the first time it is opened).
import ChevronsUpDown from "lucide-solid/icons/chevrons-up-down";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import { createSignal, lazy, Show, Suspense } from "solid-js";
import { Button } from "~/components/ui/button";
import { useSessions } from "~/stores/app";
import { loadModels } from "~/stores/models";
import { useSessionMode } from "~/stores/sessionMode";

export { groupModels, modelGroupOf } from "./modelGroups";

const ModelPalette = lazy(() => import("./ModelPalette"));

export function ModelPicker() {
  const { missingSessionModel, resolveModel } = useSessions();
  const mode = useSessionMode();
  const [open, setOpen] = createSignal(false);
  const [built, setBuilt] = createSignal(false);

  const openPalette = () => {
    setBuilt(true);
    setOpen(true);
    void loadModels();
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
      <Show when={built()}>
        <Suspense>
          <ModelPalette open={open()} onOpenChange={setOpen} />
        </Suspense>
      </Show>
    </>
  );
}
