import { onCleanup, onMount } from "solid-js";
import { ModelList } from "~/components/models/ModelList";
import { ModelPane } from "~/components/models/ModelPane";
import { ResizableHandle, ResizablePanel, ResizableRoot } from "~/components/ui/resizable";
import { refreshRunningModels, useModelsStore } from "~/stores/models";

const RUNNING_MODELS_EVERY_MS = 10_000;

export default function ModelsPage() {
  useModelsStore();
  onMount(() => {
    const refresh = () => void refreshRunningModels().catch(() => {});
    refresh();
    const timer = setInterval(refresh, RUNNING_MODELS_EVERY_MS);
    onCleanup(() => clearInterval(timer));
  });
  return (
    <div class="size-full" data-screen="models">
      <ResizableRoot>
        <ResizablePanel initialSize={0.25} minSize={0.1}>
          <ModelList />
        </ResizablePanel>
        <ResizableHandle aria-label="Resize the model list" />
        <ResizablePanel initialSize={0.75} minSize={0.3}>
          <ModelPane />
        </ResizablePanel>
      </ResizableRoot>
    </div>
  );
}
