// The chat components shared by the sessions screen and the head-to-head screen. Each reads its
// session mode from SessionModeContext.
export { ChatView, ChatGreeting, FindBar, findMatches } from "./ChatView";
export {
  MessageBubble,
  ChatRowContext,
  useChatRow,
  ChatImages,
  ThoughtsPanel,
  MessageContent,
  ChatEditForm,
  VersionSwitcher,
  BubbleFooter,
  StatusLabel,
  RegenerateControl,
  StatsLine,
  SystemPromptBubble,
} from "./MessageBubble";
export { PromptInput, ImageStrip, ImageSourcePopover, canSubmit, pickImages, dropImages, pasteImage } from "./PromptInput";
export { SessionList, SessionRow, SessionRowMenu, DeleteSessionDialog } from "./SessionList";
export { ModelPicker, groupModels, modelGroupOf } from "./ModelPicker";
export { ChatHeader, SystemPromptSwitch } from "./ChatHeader";
export { formatThinkingTime, thoughtForText, statsLine } from "./format";
