// ChatHistory and the flows of a conversation: the branch each mode shows (chat/state), loading it
// (chat/loadBranch), the channel consumer of a call (chat/streamHandler), sending a prompt, an
// edit or a regeneration (chat/submitPrompt, chat/editAndResubmit, chat/regenerateChat), moving to
// another version (chat/branchSwitch) and what is under way (chat/activity).
import { clearActivity } from "./chat/activity";
import { forgetLoads } from "./chat/loadBranch";
import { clearPendingSessionSystemPrompt } from "./chat/sessionSystemPrompt";
import { clearChatState } from "./chat/state";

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
export {
  chatHistory,
  chatIdsOf,
  chatsOf,
  chatsOfSession,
  lastChat,
  peekChatsOf,
  shownSessionId,
  type ChatHistoryState,
  type ShownBranch,
} from "./chat/state";
export {
  answerCancelEvent,
  answerStreaming,
  chatBusy,
  promptPending,
  sendCount,
  sessionGenerating,
  stopGeneration,
} from "./chat/activity";
export { ensureBranchShown, getCurrentBranch, loadBranch, reloadBranch } from "./chat/loadBranch";
export { loadPendingSessionSystemPrompt, pendingSessionSystemPrompt } from "./chat/sessionSystemPrompt";
export { BROKE_OFF, FAILED, StreamHandler, type StreamOptions } from "./chat/streamHandler";
export { newSessionTitle, submitPrompt } from "./chat/submitPrompt";
export { editAndResubmit, editSendable, EMPTY_EDIT } from "./chat/editAndResubmit";
export { regenerateChat } from "./chat/regenerateChat";
export { applyBranchSwitch } from "./chat/branchSwitch";

/** Forgets both modes' histories and what was under way (tests start from a fresh interface). */
export function resetChatHistory(): void {
  clearChatState();
  clearActivity();
  forgetLoads();
  clearPendingSessionSystemPrompt();
}
