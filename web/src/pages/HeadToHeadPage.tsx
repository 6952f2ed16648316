// The head-to-head screen: the h2h session list beside the tabs Chat, Agents and Session.
import { createEffect, Show } from "solid-js";
import { CHAT_SCROLLER_CLASS, ChatView, PromptInput, SessionList } from "~/components/chat";
import { AgentsTab } from "~/components/h2h/AgentsTab";
import { SessionSystemPromptEditor } from "~/components/h2h/SessionSystemPromptEditor";
import { ResizableHandle, ResizablePanel, ResizableRoot } from "~/components/ui/resizable";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "~/components/ui/tabs";
import { cx } from "~/lib/utils";
import { useChatHistory, useSessions } from "~/stores/app";
import { useHeadToHeadScreen, type HeadToHeadTabValue } from "~/stores/headToHead";
import { ensureModelsLoaded } from "~/stores/models";
import { SessionModeContext } from "~/stores/sessionMode";

export default function HeadToHeadPage() {
  const { currentSession, syncPendingModel } = useSessions();
  const { loadBranch, loadPendingSessionSystemPrompt } = useChatHistory();
  const { headToHeadTab, setHeadToHeadTab } = useHeadToHeadScreen();
  ensureModelsLoaded();
  loadPendingSessionSystemPrompt("h2h");
  syncPendingModel("h2h");
  loadBranch("h2h");

  const hasSession = () => currentSession("h2h") !== undefined;
  createEffect(() => {
    if (!hasSession() && headToHeadTab() === "chats") setHeadToHeadTab("agents");
  });

  return (
    <SessionModeContext.Provider value="h2h">
      <div class="size-full" data-screen="h2h">
        <ResizableRoot>
          <ResizablePanel initialSize={0.25}>
            <SessionList title="Sessions" />
          </ResizablePanel>
          <ResizableHandle aria-label="Resize session list" />
          <ResizablePanel initialSize={0.75}>
            <Tabs
              value={headToHeadTab()}
              onChange={(value) => setHeadToHeadTab(value as HeadToHeadTabValue)}
              class="flex size-full flex-col p-2"
            >
              <TabsList class={cx("grid w-full shrink-0", hasSession() ? "grid-cols-3" : "grid-cols-2")}>
                <Show when={hasSession()}>
                  <TabsTrigger value="chats">Chat</TabsTrigger>
                </Show>
                <TabsTrigger value="agents">Agents</TabsTrigger>
                <TabsTrigger value="session">Session</TabsTrigger>
              </TabsList>
              <Show when={hasSession()}>
                <TabsContent value="chats" class="min-h-0 flex-1">
                  <div class="flex size-full flex-col" data-chat-shortcut-scope="true">
                    <div class={CHAT_SCROLLER_CLASS}>
                      <ChatView />
                    </div>
                    <div class="mx-auto w-full max-w-5xl px-4">
                      <PromptInput />
                    </div>
                  </div>
                </TabsContent>
              </Show>
              <TabsContent value="agents" class="min-h-0 flex-1">
                <AgentsTab />
              </TabsContent>
              <TabsContent value="session" class="min-h-0 flex-1">
                <SessionSystemPromptEditor />
              </TabsContent>
            </Tabs>
          </ResizablePanel>
        </ResizableRoot>
      </div>
    </SessionModeContext.Provider>
  );
}
