// Moving to another version of a chat: the branch from that version down replaces what follows its
// parent.
import { call } from "~/lib/commands";
import { notifyFailure } from "~/lib/notify";
import type { SessionMode } from "../sessionMode";
import type { ChatParts } from "./parts";

export function createBranchSwitch(parts: ChatParts) {
  const { chatsOfSession, setChats, shownSessionId } = parts.state;

  function applyBranchSwitch(targetChatId: number, mode: SessionMode): Promise<void> {
    const sessionId = shownSessionId(mode);
    return parts.activity.whileBusy(mode, sessionId, "switch", async () => {
      let parentId: number | null;
      let branch;
      try {
        [parentId, branch] = await call("switch_branch", { targetChatId });
      } catch (err) {
        notifyFailure(err, "The other version could not be shown.");
        throw err;
      }
      // An answer for a session that is no longer shown changes nothing.
      const chats = sessionId === undefined ? undefined : chatsOfSession(mode, sessionId);
      if (!chats) return;
      let kept = 0;
      if (parentId !== null) {
        const at = chats.findIndex((c) => c.id === parentId);
        kept = at >= 0 ? at + 1 : 0;
      }
      setChats(mode, [...chats.slice(0, kept), ...branch]);
    });
  }

  return { applyBranchSwitch };
}
