// ChatHistory and the flows of a conversation: the branch each mode shows (chat/state), loading it
// (chat/loadBranch), the channel consumer of a call (chat/streamHandler), sending a prompt, an
// edit or a regeneration (chat/submitPrompt, chat/editAndResubmit, chat/regenerateChat), moving to
// another version (chat/branchSwitch) and what is under way (chat/activity).
import type { SessionStores } from "./sessions";
import { createActivity } from "./chat/activity";
import { createBranchSwitch } from "./chat/branchSwitch";
import { createEditAndResubmit } from "./chat/editAndResubmit";
import { createBranchLoader } from "./chat/loadBranch";
import type { ChatParts, ChatSettings } from "./chat/parts";
import { createRegenerateChat } from "./chat/regenerateChat";
import { createPendingSessionSystemPrompt } from "./chat/sessionSystemPrompt";
import { createChatState } from "./chat/state";
import { StreamHandler, type StreamOptions } from "./chat/streamHandler";
import { createSubmitPrompt } from "./chat/submitPrompt";
import type { SessionMode } from "./sessionMode";
import type { Prompt } from "~/lib/records";

export {
  ChatSchema,
  METRIC_KEYS,
  StreamEventSchema,
  SubmitResultSchema,
  type Chat,
  type ChatRole,
  type ChatStatus,
  type MetricKey,
  type Metrics,
  type Prompt,
  type StreamEvent,
  type SubmitResult,
} from "~/lib/records";
export type { ChatHistoryState, ShownBranch } from "./chat/state";
export { answerCancelEvent } from "./chat/activity";
export { getCurrentBranch } from "./chat/loadBranch";
export { BROKE_OFF, FAILED, type StreamOptions } from "./chat/streamHandler";
export { newSessionTitle } from "./chat/submitPrompt";
export { editSendable, EMPTY_EDIT } from "./chat/editAndResubmit";
export type { ChatSettings } from "./chat/parts";

export type ChatHistory = ReturnType<typeof createChatHistory>;

/** Both modes show no branch and nothing is under way; the flows act on these sessions. */
export function createChatHistory({ sessions, settings }: { sessions: SessionStores; settings: ChatSettings }) {
  const state = createChatState();
  const activity = createActivity({ sessions, state });
  const loader = createBranchLoader({ sessions, state });
  const systemPrompt = createPendingSessionSystemPrompt({ sessions });
  const parts: ChatParts = { sessions, settings, state, activity, loader, systemPrompt };
  return {
    chatHistory: state.chatHistory,
    chatIdsOf: state.chatIdsOf,
    chatsOf: state.chatsOf,
    chatsOfSession: state.chatsOfSession,
    lastChat: state.lastChat,
    peekChatsOf: state.peekChatsOf,
    shownSessionId: state.shownSessionId,
    answerStreaming: activity.answerStreaming,
    chatBusy: activity.chatBusy,
    promptPending: activity.promptPending,
    sendCount: activity.sendCount,
    sessionGenerating: activity.sessionGenerating,
    stopGeneration: activity.stopGeneration,
    sessionDeleted: activity.sessionDeleted,
    ensureBranchShown: loader.ensureBranchShown,
    loadBranch: loader.loadBranch,
    reloadBranch: loader.reloadBranch,
    prepareBranchesWith: loader.prepareBranchesWith,
    loadPendingSessionSystemPrompt: systemPrompt.loadPendingSessionSystemPrompt,
    pendingSessionSystemPrompt: systemPrompt.pendingSessionSystemPrompt,
    /** The consumer of a call's channel whose events change this history. */
    streamHandler(mode: SessionMode, model: string | undefined, prompt: Prompt | undefined, options?: StreamOptions) {
      return new StreamHandler(parts, mode, model, prompt, options);
    },
    ...createSubmitPrompt(parts),
    ...createEditAndResubmit(parts),
    ...createRegenerateChat(parts),
    ...createBranchSwitch(parts),
  };
}
