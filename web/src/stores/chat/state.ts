// ChatHistory: for each session mode, the current branch of the session it shows, and the one flag
// that says a branch is being loaded.
import { batch, createSignal } from "solid-js";
import { $RAW, createStore, reconcile, unwrap } from "solid-js/store";
import type { Chat } from "~/lib/records";
import type { SessionMode } from "../sessionMode";

/** The chats of one session's current branch, from the root down. */
export interface ShownBranch {
  sessionId: number;
  chats: Chat[];
}

export interface ChatHistoryState {
  chatHistory: { normal?: ShownBranch; h2h?: ShownBranch };
  loading: boolean;
}

/**
 * A branch as read from the back end holds plain records only: marked so, the store takes it as it
 * is rather than going through every record and field for store values to unwrap.
 */
function plain(chats: Chat[]): Chat[] {
  if (!Object.prototype.hasOwnProperty.call(chats, $RAW)) Object.defineProperty(chats, $RAW, { value: chats });
  return chats;
}

export type ChatState = ReturnType<typeof createChatState>;

/** No branch shown in either mode. */
export function createChatState() {
  const [chatState, setChatState] = createStore<ChatHistoryState>({ chatHistory: {}, loading: false });

  // Counts the writes after which a mode's branch may hold other chats or hold them in another order:
  // what follows a branch's ids tracks this rather than every chat of the branch.
  const membership = { normal: createSignal(0), h2h: createSignal(0) };

  /** Runs a write to a mode's branch that may change which chats it holds. */
  function changeMembers(mode: SessionMode, write: () => void): void {
    batch(() => {
      write();
      membership[mode][1]((n) => n + 1);
    });
  }

  // Told, within the write, when a mode shows a branch as read from the back end.
  const readListeners = new Set<(mode: SessionMode, sessionId: number) => void>();

  /** Calls `listener` whenever a mode shows a branch read from the back end; returns the unsubscribe. */
  function onBranchRead(listener: (mode: SessionMode, sessionId: number) => void): () => void {
    readListeners.add(listener);
    return () => readListeners.delete(listener);
  }

  function branchRead(mode: SessionMode, sessionId: number): void {
    for (const listener of [...readListeners]) listener(mode, sessionId);
  }

  /** ChatHistory, read reactively. */
  const chatHistory: Readonly<ChatHistoryState> = chatState;

  /** The chats of a mode's branch; undefined while the mode shows no session. */
  function chatsOf(mode: SessionMode): Chat[] | undefined {
    return chatState.chatHistory[mode]?.chats;
  }

  /** The ids of a mode's branch in order; tracks which chats the branch holds, not what they say. */
  function chatIdsOf(mode: SessionMode): number[] {
    membership[mode][0]();
    return peekChatsOf(mode)?.map((c) => c.id) ?? [];
  }

  /**
   * The chats of a mode's branch as they are held, read without tracking: for work over the whole
   * branch that follows `chatIdsOf`. What must follow a chat's fields reads them through `chatsOf`.
   */
  function peekChatsOf(mode: SessionMode): readonly Chat[] | undefined {
    return unwrap(chatState).chatHistory[mode]?.chats;
  }

  /** The session whose branch a mode shows. */
  function shownSessionId(mode: SessionMode): number | undefined {
    return chatState.chatHistory[mode]?.sessionId;
  }

  /** The chats of a mode's branch when they are those of this session. */
  function chatsOfSession(mode: SessionMode, sessionId: number): Chat[] | undefined {
    const shown = chatState.chatHistory[mode];
    return shown && shown.sessionId === sessionId ? shown.chats : undefined;
  }

  /** The last chat of a mode's branch. */
  function lastChat(mode: SessionMode): Chat | undefined {
    const chats = chatsOf(mode);
    return chats && chats.length > 0 ? chats[chats.length - 1] : undefined;
  }

  /**
   * Shows a session's branch as read from the back end: chats already shown keep their identity and
   * take the new values; a branch that shares no chat with the one shown simply replaces it.
   */
  function showBranch(mode: SessionMode, sessionId: number, chats: Chat[]): void {
    const shown = peekChatsOf(mode);
    const shownIds = new Set(shown?.map((c) => c.id));
    const shares = chats.some((c) => shownIds.has(c.id));
    changeMembers(mode, () => {
      if (shown && shares) {
        setChatState("chatHistory", mode, "sessionId", sessionId);
        setChatState("chatHistory", mode, "chats", reconcile(plain(chats), { key: "id", merge: false }));
      } else {
        setChatState("chatHistory", mode, { sessionId, chats: plain(chats) });
      }
      branchRead(mode, sessionId);
    });
  }

  /** Replaces a mode's whole branch with these records, as read from the back end. */
  function replaceBranch(mode: SessionMode, sessionId: number, chats: Chat[]): void {
    changeMembers(mode, () => {
      setChatState("chatHistory", mode, { sessionId, chats: plain(chats) });
      branchRead(mode, sessionId);
    });
  }

  /** The mode shows no session. */
  function clearBranch(mode: SessionMode): void {
    changeMembers(mode, () => setChatState("chatHistory", mode, undefined));
  }

  function setChats(mode: SessionMode, chats: Chat[]): void {
    changeMembers(mode, () => setChatState("chatHistory", mode, "chats", chats));
  }

  function appendChat(mode: SessionMode, chat: Chat): void {
    const chats = chatsOf(mode);
    if (chats) changeMembers(mode, () => setChatState("chatHistory", mode, "chats", chats.length, chat));
  }

  /** Merges fields into the chat at a position; a field set to undefined is removed. */
  function patchChatAt(mode: SessionMode, index: number, patch: Partial<Chat>): void {
    if ("id" in patch) changeMembers(mode, () => setChatState("chatHistory", mode, "chats", index, patch));
    else setChatState("chatHistory", mode, "chats", index, patch);
  }

  function setLoading(loading: boolean): void {
    setChatState("loading", loading);
  }

  return {
    chatHistory,
    chatsOf,
    chatIdsOf,
    peekChatsOf,
    shownSessionId,
    chatsOfSession,
    lastChat,
    showBranch,
    replaceBranch,
    clearBranch,
    setChats,
    appendChat,
    patchChatAt,
    setLoading,
    onBranchRead,
  };
}
