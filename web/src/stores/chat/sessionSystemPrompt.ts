// PendingSessionSystemPrompt: the system prompt of the session that was current when a chat screen
// was opened, carried into the sessions that a first prompt creates.
import { createSignal } from "solid-js";
import { call } from "~/lib/commands";
import type { SessionStores } from "../sessions";
import type { SessionMode } from "../sessionMode";

export type PendingSessionSystemPrompt = ReturnType<typeof createPendingSessionSystemPrompt>;

/** No pending system prompt. */
export function createPendingSessionSystemPrompt({ sessions }: { sessions: SessionStores }) {
  const { currentSession } = sessions;
  const [pendingSessionSystemPrompt, setPendingSessionSystemPrompt] = createSignal<string | undefined>(undefined);

  function loadPendingSessionSystemPrompt(mode: SessionMode): void {
    const session = currentSession(mode);
    if (!session) {
      setPendingSessionSystemPrompt(undefined);
      return;
    }
    call("get_session_system_prompt", { sessionId: session.id }).then(
      (text) => setPendingSessionSystemPrompt(text ?? undefined),
      () => {},
    );
  }

  async function applyPendingSessionSystemPrompt(sessionId: number): Promise<void> {
    const text = pendingSessionSystemPrompt();
    if (text) await call("set_session_system_prompt", { sessionId, value: text });
  }

  return { pendingSessionSystemPrompt, loadPendingSessionSystemPrompt, applyPendingSessionSystemPrompt };
}
