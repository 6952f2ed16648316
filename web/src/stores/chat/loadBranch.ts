// Loading the branch of the session a mode shows: whenever the mode's current session changes, and
// before a prompt is sent to a session whose branch is not shown yet.
import { createEffect, createMemo, on } from "solid-js";
import { call } from "~/lib/commands";
import { notifyFailure } from "~/lib/notify";
import type { Chat } from "~/lib/records";
import type { SessionStores } from "../sessions";
import type { SessionMode } from "../sessionMode";
import type { ChatState } from "./state";

const SESSION_CHANGED = "Another session was opened before the prompt was sent.";

export function getCurrentBranch(sessionId: number): Promise<Chat[]> {
  return call("get_current_branch", { sessionId });
}

/**
 * Runs before a mode shows a branch it has loaded, while the branch shown so far stays: what the
 * view needs to show it whole at once; the branch is shown when the promise settles.
 */
export type BranchPreparer = (sessionId: number, chats: readonly Chat[]) => Promise<void> | undefined;

interface Load {
  sessionId: number;
  done: Promise<void>;
}

export type BranchLoader = ReturnType<typeof createBranchLoader>;

/** No load under way. */
export function createBranchLoader({ sessions, state }: { sessions: SessionStores; state: ChatState }) {
  const { currentSession } = sessions;
  const { clearBranch, replaceBranch, setLoading, showBranch, shownSessionId } = state;
  // The load under way per mode; a newer load replaces it, and the older one's answer is dropped.
  const loads: Partial<Record<SessionMode, Load>> = {};
  const preparers: Partial<Record<SessionMode, BranchPreparer>> = {};

  /** Sets what runs before the mode shows a loaded branch; the returned function takes it away. */
  function prepareBranchesWith(mode: SessionMode, preparer: BranchPreparer): () => void {
    preparers[mode] = preparer;
    return () => {
      if (preparers[mode] === preparer) delete preparers[mode];
    };
  }

  /** Loads a session's branch into the mode; resolves once it is shown, or dropped for a newer load. */
  function startLoad(mode: SessionMode, sessionId: number): Promise<void> {
    setLoading(true);
    const load: Load = {
      sessionId,
      done: getCurrentBranch(sessionId).then(
        async (chats) => {
          if (loads[mode] !== load) return;
          const prepared = currentSession(mode)?.id === sessionId ? preparers[mode]?.(sessionId, chats) : undefined;
          if (prepared) await prepared.catch(() => {});
          if (loads[mode] !== load) return;
          delete loads[mode];
          setLoading(false);
          // An answer for a session that is no longer current is not shown.
          if (currentSession(mode)?.id === sessionId) showBranch(mode, sessionId, chats);
        },
        (err) => {
          if (loads[mode] !== load) return;
          delete loads[mode];
          setLoading(false);
          throw err;
        },
      ),
    };
    loads[mode] = load;
    return load.done;
  }

  /** Follows the mode's current session: loads its branch whenever the session's id changes. */
  function loadBranch(mode: SessionMode): void {
    const sessionId = createMemo(() => currentSession(mode)?.id);
    createEffect(
      on(sessionId, (id) => {
        if (id === undefined) {
          if (loads[mode]) setLoading(false);
          delete loads[mode];
          clearBranch(mode);
          return;
        }
        // The branch shown so far stays until the new one arrives.
        startLoad(mode, id).catch((err) => {
          if (currentSession(mode)?.id === id) notifyFailure(err, "The conversation could not be loaded.");
        });
      }),
    );
  }

  /**
   * Makes sure the mode shows this session's branch: waits for its load under way, or loads it when
   * it is not shown. Fails when the load fails or another session became current meanwhile.
   */
  async function ensureBranchShown(mode: SessionMode, sessionId: number): Promise<void> {
    const pending = loads[mode];
    if (pending?.sessionId === sessionId) await pending.done;
    else if (!pending && shownSessionId(mode) !== sessionId) await startLoad(mode, sessionId);
    if (shownSessionId(mode) !== sessionId) throw SESSION_CHANGED;
  }

  /** Reads the mode's current branch again, for a change made outside the chat flows. */
  async function reloadBranch(mode: SessionMode): Promise<void> {
    const id = currentSession(mode)?.id;
    if (id === undefined) return;
    const chats = await getCurrentBranch(id);
    if (currentSession(mode)?.id !== id) return;
    replaceBranch(mode, id, chats);
  }

  return { loadBranch, ensureBranchShown, reloadBranch, prepareBranchesWith };
}
