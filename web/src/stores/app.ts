// The interface's session stores and chat history, made once at start and wired to each other;
// a test makes fresh ones and provides them.
import { createContext, useContext } from "solid-js";
import { createChatHistory, type ChatHistory } from "./chatHistory";
import { modelsStore } from "./models";
import { createSessionStores, type SessionStores } from "./sessions";
import { settings } from "./settings";

export interface AppStores {
  sessions: SessionStores;
  chats: ChatHistory;
}

/** Sessions that read these models, and a chat history that acts on those sessions. */
export function createAppStores(): AppStores {
  const sessions = createSessionStores({ models: modelsStore });
  const chats = createChatHistory({ sessions, settings });
  return { sessions, chats };
}

export const AppStoresContext = createContext<AppStores>(createAppStores());

export function useSessions(): SessionStores {
  return useContext(AppStoresContext).sessions;
}

export function useChatHistory(): ChatHistory {
  return useContext(AppStoresContext).chats;
}
