// What a bubble keeps while the interface runs (an open edit with its text, an open thinking
// panel, a version switch under way), by chat id: a row that leaves the window and comes back finds
// it again, and no state follows a row's position into another conversation.
import { createContext, useContext } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import type { SessionMode } from "~/stores/sessionMode";

interface ModeBubbles {
  edits: Record<number, string>;
  thoughtsOpen: Record<number, true>;
  switching: Record<number, true>;
}

export type BubbleState = ReturnType<typeof createBubbleState>;

/** No bubble state; the interface uses the one of BubbleStateContext. */
export function createBubbleState() {
  const empty = (): ModeBubbles => ({ edits: {}, thoughtsOpen: {}, switching: {} });
  const [bubbles, setBubbles] = createStore<Record<SessionMode, ModeBubbles>>({ normal: empty(), h2h: empty() });
  // The session whose conversation the open edits of a mode belong to.
  const editsOf: Partial<Record<SessionMode, number>> = {};
  // Edits opened since their form was last mounted: the form takes the focus once, when it opens.
  const focusPending = new Set<number>();

  const thoughtsOpen = (mode: SessionMode, id: number): boolean => bubbles[mode].thoughtsOpen[id] === true;

  return {
    /** The text of the chat's open edit; undefined while it is not being edited. */
    editText(mode: SessionMode, id: number): string | undefined {
      return bubbles[mode].edits[id];
    },

    openEdit(mode: SessionMode, id: number, text: string): void {
      focusPending.add(id);
      setBubbles(mode, "edits", id, text);
    },

    setEditText(mode: SessionMode, id: number, text: string): void {
      if (bubbles[mode].edits[id] !== undefined) setBubbles(mode, "edits", id, text);
    },

    closeEdit(mode: SessionMode, id: number): void {
      focusPending.delete(id);
      setBubbles(mode, "edits", id, undefined!);
    },

    /** The mode shows this session: edits opened in another session's conversation are closed. */
    keepEditsOf(mode: SessionMode, sessionId: number | undefined): void {
      if (editsOf[mode] === sessionId) return;
      editsOf[mode] = sessionId;
      focusPending.clear();
      setBubbles(mode, "edits", reconcile({}));
    },

    /** Whether the edit form of this chat should take the focus now; true once per opening. */
    takeEditFocus(id: number): boolean {
      return focusPending.delete(id);
    },

    thoughtsOpen,

    toggleThoughts(mode: SessionMode, id: number): void {
      setBubbles(mode, "thoughtsOpen", id, thoughtsOpen(mode, id) ? undefined! : true);
    },

    switchingVersion(mode: SessionMode, id: number): boolean {
      return bubbles[mode].switching[id] === true;
    },

    setSwitchingVersion(mode: SessionMode, id: number, on: boolean): void {
      setBubbles(mode, "switching", id, on ? true : undefined!);
    },
  };
}

/** The bubbles' state: one for the life of the interface, or a provider's. */
export const BubbleStateContext = createContext<BubbleState>(createBubbleState());

export function useBubbleState(): BubbleState {
  return useContext(BubbleStateContext);
}
