import { onCleanup, onMount } from "solid-js";
import { ModelList } from "~/components/models/ModelList";
import { ModelPane } from "~/components/models/ModelPane";
import { SplitPane } from "~/components/models/SplitPane";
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
      <SplitPane initial={25} left={<ModelList />} right={<ModelPane />} />
    </div>
  );
}
