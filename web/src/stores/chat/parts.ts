// What the chat flows are made of: the session stores and settings they read, and the parts of
// ChatHistory that they change.
import type { SessionStores } from "../sessions";
import type { Activity } from "./activity";
import type { BranchLoader } from "./loadBranch";
import type { PendingSessionSystemPrompt } from "./sessionSystemPrompt";
import type { ChatState } from "./state";

/** The settings that the chat flows read. */
export interface ChatSettings {
  readonly "title-generation": { readonly enabled: boolean };
}

export interface ChatParts {
  sessions: SessionStores;
  settings: ChatSettings;
  state: ChatState;
  activity: Activity;
  loader: BranchLoader;
  systemPrompt: PendingSessionSystemPrompt;
}
