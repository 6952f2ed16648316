// The home screen: the session list beside the chat column, in session mode "normal".
import { CHAT_SCROLLER_CLASS, ChatHeader, ChatView, PromptInput, SessionList } from "~/components/chat";
import { ResizableHandle, ResizablePanel, ResizableRoot } from "~/components/ui/resizable";
import { useChatHistory, useSessions } from "~/stores/app";
import { ensureModelsLoaded } from "~/stores/models";
import { SessionModeContext } from "~/stores/sessionMode";

export default function SessionsPage() {
  const { syncPendingModel } = useSessions();
  const { loadBranch, loadPendingSessionSystemPrompt } = useChatHistory();
  ensureModelsLoaded();
  loadPendingSessionSystemPrompt("normal");
  syncPendingModel("normal");
  loadBranch("normal");
  return (
    <SessionModeContext.Provider value="normal">
      <div class="size-full" data-screen="sessions">
        <ResizableRoot>
          <ResizablePanel initialSize={0.25} minSize={0.15} collapsible collapsedSize={0}>
            <SessionList title="Sessions" />
          </ResizablePanel>
          <ResizableHandle aria-label="Resize session list" />
          <ResizablePanel initialSize={0.75}>
            <div class="flex size-full flex-col" data-chat-shortcut-scope="true">
              <ChatHeader />
              <div class={CHAT_SCROLLER_CLASS}>
                <ChatView />
              </div>
              <div class="mx-auto w-full max-w-5xl px-4">
                <PromptInput />
              </div>
            </div>
          </ResizablePanel>
        </ResizableRoot>
      </div>
    </SessionModeContext.Provider>
  );
}
