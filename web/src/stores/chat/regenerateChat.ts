// Regenerating an answer: a new version in its place, with the chosen model or the session's own.
import { call } from "~/lib/commands";
import { currentSession, sessionModelOf } from "../sessions";
import type { SessionMode } from "../sessionMode";
import { shownSessionId } from "./state";
import { sendThrough } from "./streamCall";
import { StreamHandler } from "./streamHandler";

export function regenerateChat(chatId: number, mode: SessionMode, model?: string): Promise<void> {
  const sessionId = shownSessionId(mode);
  if (!currentSession(mode) || sessionId === undefined) return Promise.resolve();
  return sendThrough(mode, sessionId, "stream", "The answer could not be regenerated.", async (stream) => {
    // Without a model the back end asks the session's current model.
    const handler = new StreamHandler(mode, model ?? sessionModelOf(mode, sessionId), undefined, { sessionId }, chatId);
    await stream(handler, (onStream) => call("regenerate_response", { sessionId, chatId, model, onStream }));
  });
}
