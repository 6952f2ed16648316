// SessionModeContext: the session mode that a chat screen gives the components below it.
import { createContext, useContext } from "solid-js";
import type { SessionMode } from "~/lib/records";

export type { SessionMode };

/** "normal" on the sessions screen, "h2h" on the head-to-head screen; "normal" without a provider. */
export const SessionModeContext = createContext<SessionMode>("normal");

export function useSessionMode(): SessionMode {
  return useContext(SessionModeContext);
}
