// The agent seeds screen: the seed list beside the seed editor.
import { AgentSeedEditor } from "~/components/agents/AgentSeedEditor";
import { AgentSeedList } from "~/components/agents/AgentSeedList";
import { ResizableHandle, ResizablePanel, ResizableRoot } from "~/components/ui/resizable";
import { ensureModelsLoaded } from "~/stores/models";

export default function AgentSeedsPage() {
  ensureModelsLoaded();
  return (
    <div class="size-full" data-screen="agent-seeds">
      <ResizableRoot>
        <ResizablePanel initialSize={0.25}>
          <AgentSeedList />
        </ResizablePanel>
        <ResizableHandle aria-label="Resize seed list" />
        <ResizablePanel initialSize={0.75}>
          <AgentSeedEditor />
        </ResizablePanel>
      </ResizableRoot>
    </div>
  );
}
