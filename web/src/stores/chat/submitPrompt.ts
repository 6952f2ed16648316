// Sending a new prompt: the session is created first when the mode has none, and a new session may
// be given a generated title after its first answer.
import { call } from "~/lib/commands";
import type { Prompt } from "~/lib/records";
import { generateSessionTitle } from "../sessions";
import type { SessionMode } from "../sessionMode";
import type { ChatParts } from "./parts";
import { sendThrough } from "./streamCall";
import { StreamHandler } from "./streamHandler";

/** The title of a session created by a first prompt. */
export function newSessionTitle(prompt: Prompt): string {
  const firstLine = prompt.text.split("\n", 1)[0];
  if (firstLine) return firstLine;
  const images = prompt.imagePaths?.length ?? 0;
  return images > 1 ? "Images" : images === 1 ? "Image" : "New Chat";
}

export function createSubmitPrompt(parts: ChatParts) {
  const { createModeSession, currentSession, refreshCurrentSession, refreshSession, reloadSessionList } =
    parts.sessions;
  const { settings } = parts;
  const { ensureBranchShown } = parts.loader;
  const { applyPendingSessionSystemPrompt } = parts.systemPrompt;
  const { chatsOfSession } = parts.state;

  /**
   * Sends a prompt with `model` for a session that it creates; an existing session answers with its
   * own model. `onRespond` runs, with the session's id, when the answer has been created.
   */
  function submitPrompt(
    prompt: Prompt,
    model: string,
    mode: SessionMode,
    onRespond?: (sessionId: number) => void,
  ): Promise<void> {
    const current = currentSession(mode);
    return sendThrough(
      parts.activity,
      mode,
      current?.id,
      "prompt",
      "The prompt could not be sent.",
      async (stream, activity) => {
        let session = current;
        let created = false;
        if (!session) {
          session = await createModeSession(mode, model, newSessionTitle(prompt));
          activity.setSession(session.id);
          created = true;
          await applyPendingSessionSystemPrompt(session.id);
          await reloadSessionList(mode);
        }
        const sessionId = session.id;
        // The new turn hangs under the last chat of this session's branch, so that branch must be shown.
        await ensureBranchShown(mode, sessionId);
        const chats = chatsOfSession(mode, sessionId) ?? [];
        const parentId = chats.length > 0 ? chats[chats.length - 1].id : null;
        const respond = onRespond && (() => onRespond(sessionId));
        const handler = new StreamHandler(parts, mode, session.currentModel, prompt, { onRespond: respond, sessionId });
        const result = await stream(handler, (onStream) =>
          call("submit_user_prompt", {
            sessionId,
            prompt: { ...prompt },
            onStream,
            parentId,
            reuseSiblingImages: true,
            mode,
          }),
        );

        if (!created || mode !== "normal" || !settings["title-generation"].enabled) return;
        const answer = chatsOfSession(mode, sessionId)?.find((c) => c.id === result.id && c.role === "assistant");
        const firstResponse = answer?.content.trim() ?? "";
        if (!firstResponse) return;
        const expectedCurrentTitle = session.title ?? "";
        void (async () => {
          try {
            await generateSessionTitle({ sessionId, expectedCurrentTitle, firstPrompt: prompt.text, firstResponse });
            await refreshSession(sessionId, mode);
            await refreshCurrentSession(mode);
            await reloadSessionList(mode);
          } catch {
            // A title is a nicety: failures leave the session as it is.
          }
        })();
      },
    );
  }

  return { submitPrompt };
}
