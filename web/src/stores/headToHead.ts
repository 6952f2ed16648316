// The head-to-head screen's own state and commands: the agents of a session, the session's system
// prompt, the selected tab and the agent open in the editor.
import { createContext, createSignal, useContext } from "solid-js";
import { call } from "~/lib/commands";
import type { AgentField, AgentSummary, Chat, Session, SessionAgent } from "~/lib/records";
import type { SessionStores } from "./sessions";

export { SessionAgentSchema, type SessionAgent } from "~/lib/records";

// ---- Command wrappers -----------------------------------------------------------------------

/** The agents of a session, in the order the back end gives them, as received. */
export function listSessionAgents(sessionId: number): Promise<AgentSummary[]> {
  return call("list_all_agents", { sessionId });
}

export async function getSessionAgent(id: number, sessionId: number): Promise<SessionAgent | undefined> {
  return (await call("get_session_agent", { id, sessionId })) ?? undefined;
}

export function addSessionAgent(templateId: number, sessionId: number): Promise<SessionAgent> {
  return call("add_session_agent", { templateId, sessionId });
}

export async function updateSessionAgent(id: number, updateInfo: AgentField): Promise<SessionAgent | undefined> {
  return (await call("update_session_agent", { id, updateInfo })) ?? undefined;
}

export async function deleteSessionAgent(id: number): Promise<void> {
  await call("delete_session_agent", { id });
}

export function getSessionSystemPrompt(sessionId: number): Promise<string | null> {
  return call("get_session_system_prompt", { sessionId });
}

export async function setSessionSystemPrompt(sessionId: number, value: string): Promise<void> {
  await call("set_session_system_prompt", { sessionId, value });
}

// ---- Deleting an agent ----------------------------------------------------------------------

/** What deleting an agent takes with it, as far as the conversation's current branch shows. */
export interface AgentDeletionImpact {
  /** Messages of the branch that go: the agent's first one and everything after it. */
  deleted: number;
  /** Messages of the branch. */
  total: number;
  /** Whether versions that the branch does not show may hold messages of the agent. */
  otherVersions: boolean;
}

/**
 * The back end deletes every chat of the agent with everything below it; on the current branch
 * that is all from the agent's first chat on. A version beside a chat up to that point may hold
 * more of its chats, which the branch does not show.
 */
export function agentDeletionImpact(branch: readonly Chat[], agentId: number): AgentDeletionImpact {
  const first = branch.findIndex((chat) => chat.agentId === agentId);
  const above = first < 0 ? branch : branch.slice(0, first + 1);
  return {
    deleted: first < 0 ? 0 : branch.length - first,
    total: branch.length,
    otherVersions: above.some((chat) => (chat.versions?.length ?? 1) > 1),
  };
}

/** Whether an agent can go without asking: nothing of the conversation goes with it. */
export function deletesNothing(impact: AgentDeletionImpact): boolean {
  return impact.deleted === 0 && !impact.otherVersions;
}

// ---- Screen state ---------------------------------------------------------------------------

export type HeadToHeadTabValue = "chats" | "agents" | "session";

export type HeadToHeadScreen = ReturnType<typeof createHeadToHeadScreen>;

/** HeadToHeadTab and SelectedSessionAgent, as a new interface starts them. */
export function createHeadToHeadScreen() {
  const [headToHeadTab, setHeadToHeadTab] = createSignal<HeadToHeadTabValue>("chats");
  const [selectedSessionAgent, setSelectedSessionAgent] = createSignal<number | undefined>(undefined);
  return { headToHeadTab, setHeadToHeadTab, selectedSessionAgent, setSelectedSessionAgent };
}

/** The screen state: one for the life of the interface (leaving the screen keeps it), or a provider's. */
export const HeadToHeadScreenContext = createContext<HeadToHeadScreen>(createHeadToHeadScreen());

export function useHeadToHeadScreen(): HeadToHeadScreen {
  return useContext(HeadToHeadScreenContext);
}

/** The current h2h session, created first ("New Chat", the resolved model) when there is none. */
export async function ensureHeadToHeadSession(sessions: SessionStores): Promise<Session> {
  return (
    sessions.currentSession("h2h") ?? sessions.createModeSession("h2h", sessions.resolveModel("h2h") ?? "", "New Chat")
  );
}
