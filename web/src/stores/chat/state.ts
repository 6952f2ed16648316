// ChatHistory: for each session mode, the current branch of the session it shows, and the one flag
// that says a branch is being loaded.
import { createStore, reconcile } from "solid-js/store";
import type { Chat } from "~/lib/records";
import type { SessionMode } from "../sessionMode";

/** The chats of one session's current branch, from the root down. */
export interface ShownBranch {
  sessionId: number;
  chats: Chat[];
}

export interface ChatHistoryState {
  chatHistory: { normal?: ShownBranch; h2h?: ShownBranch };
  loading: boolean;
}

const [chatState, setChatState] = createStore<ChatHistoryState>({ chatHistory: {}, loading: false });

/** ChatHistory, read reactively. */
export const chatHistory: Readonly<ChatHistoryState> = chatState;

/** The chats of a mode's branch; undefined while the mode shows no session. */
export function chatsOf(mode: SessionMode): Chat[] | undefined {
  return chatState.chatHistory[mode]?.chats;
}

/** The session whose branch a mode shows. */
export function shownSessionId(mode: SessionMode): number | undefined {
  return chatState.chatHistory[mode]?.sessionId;
}

/** The chats of a mode's branch when they are those of this session. */
export function chatsOfSession(mode: SessionMode, sessionId: number): Chat[] | undefined {
  const shown = chatState.chatHistory[mode];
  return shown && shown.sessionId === sessionId ? shown.chats : undefined;
}

/** The last chat of a mode's branch. */
export function lastChat(mode: SessionMode): Chat | undefined {
  const chats = chatsOf(mode);
  return chats && chats.length > 0 ? chats[chats.length - 1] : undefined;
}

/** Shows a session's branch; chats already shown keep their identity and take the new values. */
export function showBranch(mode: SessionMode, sessionId: number, chats: Chat[]): void {
  if (chatState.chatHistory[mode]) {
    setChatState("chatHistory", mode, "sessionId", sessionId);
    setChatState("chatHistory", mode, "chats", reconcile(chats, { key: "id", merge: false }));
  } else {
    setChatState("chatHistory", mode, { sessionId, chats });
  }
}

/** Replaces a mode's whole branch with these records. */
export function replaceBranch(mode: SessionMode, sessionId: number, chats: Chat[]): void {
  setChatState("chatHistory", mode, { sessionId, chats });
}

/** The mode shows no session. */
export function clearBranch(mode: SessionMode): void {
  setChatState("chatHistory", mode, undefined);
}

export function setChats(mode: SessionMode, chats: Chat[]): void {
  setChatState("chatHistory", mode, "chats", chats);
}

export function appendChat(mode: SessionMode, chat: Chat): void {
  const chats = chatsOf(mode);
  if (chats) setChatState("chatHistory", mode, "chats", chats.length, chat);
}

/** Merges fields into the chat at a position; a field set to undefined is removed. */
export function patchChatAt(mode: SessionMode, index: number, patch: Partial<Chat>): void {
  setChatState("chatHistory", mode, "chats", index, patch);
}

export function setLoading(loading: boolean): void {
  setChatState("loading", loading);
}

/** Forgets both modes' branches. */
export function clearChatState(): void {
  setChatState("chatHistory", "normal", undefined);
  setChatState("chatHistory", "h2h", undefined);
  setChatState("loading", false);
}
