// Sending an edited prompt again: a new version of the prompt with a new answer under the same parent.
import { call } from "~/lib/commands";
import type { Prompt } from "~/lib/records";
import type { SessionMode } from "../sessionMode";
import type { ChatParts } from "./parts";
import { sendThrough } from "./streamCall";
import { StreamHandler } from "./streamHandler";

export const EMPTY_EDIT = "An empty prompt cannot be sent.";

/** Whether an edited text may be sent in this mode: in mode "normal" it needs more than white space. */
export function editSendable(text: string, mode: SessionMode): boolean {
  return mode === "h2h" || text.trim() !== "";
}

export function createEditAndResubmit(parts: ChatParts) {
  const { currentSession, sessionModelOf } = parts.sessions;
  const { chatsOfSession, shownSessionId } = parts.state;

  function editAndResubmit(
    changes: { text: string },
    chatId: number,
    model: string,
    mode: SessionMode,
    onRespond?: () => void,
  ): Promise<void> {
    if (!currentSession(mode)) return Promise.resolve();
    // The edited chat belongs to the branch on screen, and so does the new version.
    const sessionId = shownSessionId(mode);
    return sendThrough(
      parts.activity,
      mode,
      sessionId,
      "stream",
      "The edited prompt could not be sent.",
      async (stream) => {
        const chats = sessionId === undefined ? undefined : chatsOfSession(mode, sessionId);
        if (sessionId === undefined || !chats) throw "No chat history.";
        const at = chats.findIndex((c) => c.id === chatId);
        if (at < 0) throw "Original chat not found.";
        if (!editSendable(changes.text, mode)) throw EMPTY_EDIT;
        const parentId = at > 0 ? chats[at - 1].id : null;
        const base: Prompt = { text: chats[at].content.trim(), useSystemPrompt: false };
        const prompt: Prompt = { ...base, ...changes };
        const answerModel = sessionModelOf(mode, sessionId) ?? model;
        const handler = new StreamHandler(parts, mode, answerModel, prompt, { onRespond, sessionId }, chatId);
        await stream(handler, (onStream) =>
          call("submit_user_prompt", { sessionId, prompt, onStream, parentId, reuseSiblingImages: true, mode }),
        );
      },
    );
  }

  return { editAndResubmit };
}
