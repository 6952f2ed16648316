// Regenerating an answer: a new version in its place, with the chosen model or the session's own.
import { call } from "~/lib/commands";
import type { SessionMode } from "../sessionMode";
import type { ChatParts } from "./parts";
import { sendThrough } from "./streamCall";
import { StreamHandler } from "./streamHandler";

export function createRegenerateChat(parts: ChatParts) {
  const { currentSession, sessionModelOf } = parts.sessions;
  const { shownSessionId } = parts.state;

  function regenerateChat(chatId: number, mode: SessionMode, model?: string): Promise<void> {
    const sessionId = shownSessionId(mode);
    if (!currentSession(mode) || sessionId === undefined) return Promise.resolve();
    return sendThrough(
      parts.activity,
      mode,
      sessionId,
      "stream",
      "The answer could not be regenerated.",
      async (stream) => {
        // Without a model the back end asks the session's current model.
        const handler = new StreamHandler(
          parts,
          mode,
          model ?? sessionModelOf(mode, sessionId),
          undefined,
          { sessionId },
          chatId,
        );
        await stream(handler, (onStream) => call("regenerate_response", { sessionId, chatId, model, onStream }));
      },
    );
  }

  return { regenerateChat };
}
