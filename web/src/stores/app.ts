// The interface's stores that depend on each other (settings, sessions, chat history), made once at
// start and wired to each other; a test makes fresh ones and provides them.
import { createContext, useContext } from "solid-js";
import { createChatHistory, type ChatHistory } from "./chatHistory";
import { modelsStore } from "./models";
import { createSessionStores, type SessionStores } from "./sessions";
import { createSettingsStore, type SettingsStore } from "./settings";

export interface AppStores {
  settings: SettingsStore;
  sessions: SessionStores;
  chats: ChatHistory;
}

/** Default settings, sessions that read these models, and a chat history that acts on both. */
export function createAppStores(): AppStores {
  const settings = createSettingsStore();
  const sessions = createSessionStores({ models: modelsStore });
  const chats = createChatHistory({ sessions, settings: settings.settings });
  return { settings, sessions, chats };
}

/** The interface's stores; components read them through AppStoresContext. */
export const appStores = createAppStores();

export const AppStoresContext = createContext<AppStores>(appStores);

export function useSettings(): SettingsStore {
  return useContext(AppStoresContext).settings;
}

export function useSessions(): SessionStores {
  return useContext(AppStoresContext).sessions;
}

export function useChatHistory(): ChatHistory {
  return useContext(AppStoresContext).chats;
}
