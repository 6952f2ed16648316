// The chat components shared by the sessions screen and the head-to-head screen. Each reads its
// session mode from SessionModeContext.
export { CHAT_SCROLLER_CLASS, ChatView, ChatGreeting, FindBar } from "./ChatView";
export { findMatches } from "./find";
export { MessageBubble } from "./bubble/MessageBubble";
export { ChatRowContext, useChatRow } from "./bubble/chatRow";
export { ChatImages } from "./bubble/ChatImages";
export { ThoughtsPanel } from "./bubble/ThoughtsPanel";
export { MessageContent } from "./bubble/MessageContent";
export { ChatEditForm } from "./bubble/ChatEditForm";
export { VersionSwitcher } from "./bubble/VersionSwitcher";
export { BubbleFooter, StatusLabel, StatsLine } from "./bubble/BubbleFooter";
export { RegenerateControl } from "./bubble/RegenerateControl";
export { SystemPromptBubble } from "./bubble/SystemPromptBubble";
export { PromptInput } from "./PromptInput";
export { ImageStrip, ImageSourcePopover } from "./PromptImages";
export { SessionList, SessionRow } from "./SessionList";
export { ModelPicker } from "./ModelPicker";
export { groupModels, modelGroupOf } from "./modelGroups";
export { ChatHeader, SystemPromptSwitch } from "./ChatHeader";
export { formatThinkingTime, thoughtForText, statsLine } from "./format";
