// The chat of a conversation row, given to every part of its bubble.
import { createContext, useContext, type Accessor } from "solid-js";
import type { Chat } from "~/stores/chatHistory";

export const ChatRowContext = createContext<Accessor<Chat>>();

export function useChatRow(): Accessor<Chat> {
  const chat = useContext(ChatRowContext);
  if (!chat) throw new Error("a bubble part outside its row");
  return chat;
}

export const isAnswer = (chat: Chat) => chat.role === "assistant";
export const inFlight = (chat: Chat) => chat.status === "preparing" || chat.status === "sending";

/**
 * How a chat's text is formatted: its key in the renderer's cache, and whether its single line
 * breaks show (a prompt keeps them). The bubble and the formatting ahead of it must agree.
 */
export const contentCacheKey = (chat: Pick<Chat, "id">) => String(chat.id);
export const contentBreaks = (chat: Chat) => chat.role === "user";

/** The text a chat's bubble formats, for formatting it ahead; none for a tool's. */
export const formattedContent = (chat: Chat) =>
  chat.role === "tool"
    ? undefined
    : { text: chat.content, cacheKey: contentCacheKey(chat), breaks: contentBreaks(chat) };
