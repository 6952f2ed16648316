// Session state of the chat screens, per session mode: SessionLists, CurrentSession and
// PendingModel, with the operations that the screens and the submission flow call.
import { createEffect, createSignal, type Accessor, type Setter } from "solid-js";
import { call } from "~/lib/commands";
import type { Session } from "~/lib/records";
import type { ModelsState } from "./models";
import type { SessionMode } from "./sessionMode";

export { SessionSchema, type Session } from "~/lib/records";

// ---- Command wrappers -----------------------------------------------------------------------

export function listSessions(mode: SessionMode): Promise<Session[]> {
  return call("list_sessions", { mode });
}

function getSession(id: number): Promise<Session | null> {
  return call("get_session", { id });
}

function createSession(currentModel: string, title: string | undefined, mode: SessionMode): Promise<Session> {
  return call("create_session", { currentModel, title, mode });
}

export async function renameSession(id: number, newName: string): Promise<void> {
  await call("rename_session", { id, newName });
}

async function setSessionModel(id: number, model: string): Promise<void> {
  await call("set_session_model", { id, model });
}

export async function deleteSession(id: number): Promise<void> {
  await call("delete_session", { id });
}

export async function generateSessionTitle(args: {
  sessionId: number;
  expectedCurrentTitle: string;
  firstPrompt: string;
  firstResponse: string;
}): Promise<void> {
  await call("generate_session_title", args);
}

// ---- Stores ---------------------------------------------------------------------------------

type PerMode<T> = Record<SessionMode, [Accessor<T>, Setter<T>]>;

function perMode<T>(initial: T): PerMode<T> {
  return { normal: createSignal<T>(initial), h2h: createSignal<T>(initial) };
}

/** What the session stores read of the local models. */
export type SessionModels = Pick<ModelsState, "status" | "modelList" | "defaultModel">;

export type SessionStores = ReturnType<typeof createSessionStores>;

/** No session in either mode; the models decide which model is in effect. */
export function createSessionStores({ models }: { models: SessionModels }) {
  const lists = perMode<Session[] | undefined>(undefined);
  const current = perMode<Session | undefined>(undefined);
  const pending = perMode<string | null | undefined>(undefined);

  /** SessionLists[mode]: the sessions of the mode, newest first; undefined before the first load. */
  function sessionList(mode: SessionMode): Session[] | undefined {
    return lists[mode][0]();
  }

  /** CurrentSession[mode]. */
  function currentSession(mode: SessionMode): Session | undefined {
    return current[mode][0]();
  }

  /** PendingModel[mode]: the model used while the mode has no current session. */
  function pendingModel(mode: SessionMode): string | null | undefined {
    return pending[mode][0]();
  }

  function setPendingModel(mode: SessionMode, model: string | null): void {
    pending[mode][1](model);
  }

  function setList(mode: SessionMode, list: Session[] | undefined): void {
    lists[mode][1](list);
  }

  function setCurrent(mode: SessionMode, session: Session | undefined): void {
    current[mode][1](session);
  }

  async function reloadSessionList(mode: SessionMode): Promise<void> {
    const list = await listSessions(mode);
    setList(mode, list);
  }

  /** Undefined clears the current session at once; an id reads the session again. */
  async function selectSession(id: number | undefined, mode: SessionMode): Promise<void> {
    if (id === undefined) {
      setCurrent(mode, undefined);
      return;
    }
    const session = await getSession(id);
    setCurrent(mode, session ?? undefined);
  }

  async function createModeSession(mode: SessionMode, model: string, title: string | undefined): Promise<Session> {
    const session = await createSession(model, title, mode);
    setList(mode, [session, ...(sessionList(mode) ?? [])]);
    setCurrent(mode, session);
    return session;
  }

  /** Reads a session again and puts the fresh record into the mode's list. */
  async function refreshSession(id: number, mode: SessionMode): Promise<Session | undefined> {
    const session = await getSession(id);
    if (!session || session.mode !== mode) return undefined;
    const list = sessionList(mode);
    if (!list) return session;
    const at = list.findIndex((s) => s.id === id);
    setList(mode, at >= 0 ? list.map((s, i) => (i === at ? session : s)) : [session, ...list]);
    return session;
  }

  async function refreshCurrentSession(mode: SessionMode): Promise<void> {
    const cur = currentSession(mode);
    if (!cur) return;
    setCurrent(mode, await refreshSession(cur.id, mode));
  }

  /** A reactive effect (run inside a screen): PendingModel[mode] mirrors the current session's model. */
  function syncPendingModel(mode: SessionMode): void {
    createEffect(() => {
      const session = currentSession(mode);
      setPendingModel(mode, session ? session.currentModel : null);
    });
  }

  /** The current model of a session of the mode, as last read; undefined when it is not known. */
  function sessionModelOf(mode: SessionMode, id: number): string | undefined {
    const cur = currentSession(mode);
    if (cur?.id === id) return cur.currentModel;
    return sessionList(mode)?.find((s) => s.id === id)?.currentModel;
  }

  /**
   * The current session's model when the server does not have it: prompts still go to that model,
   * so the picker says so. Undefined while the local models are not known.
   */
  function missingSessionModel(mode: SessionMode): string | undefined {
    const model = currentSession(mode)?.currentModel;
    if (model === undefined || models.status !== "fetched") return undefined;
    return models.modelList.some((m) => m.name === model) ? undefined : model;
  }

  /** The model in effect for a mode: the first candidate that is a local model, else the first local model. */
  function resolveModel(mode: SessionMode): string | undefined {
    const names = models.modelList.map((m) => m.name);
    const candidates = [currentSession(mode)?.currentModel, pendingModel(mode), models.defaultModel];
    for (const candidate of candidates) {
      if (candidate != null && names.includes(candidate)) return candidate;
    }
    return names[0];
  }

  async function setModeModel(model: string, mode: SessionMode): Promise<void> {
    const cur = currentSession(mode);
    if (!cur) {
      setPendingModel(mode, model);
      return;
    }
    await setSessionModel(cur.id, model);
    await refreshSession(cur.id, mode);
    await refreshCurrentSession(mode);
  }

  /** Clears the current session and keeps the model that was in effect before. */
  function newChat(mode: SessionMode): void {
    const model = resolveModel(mode);
    void selectSession(undefined, mode);
    setPendingModel(mode, model ?? null);
  }

  return {
    sessionList,
    currentSession,
    pendingModel,
    setPendingModel,
    reloadSessionList,
    selectSession,
    createModeSession,
    refreshSession,
    refreshCurrentSession,
    syncPendingModel,
    sessionModelOf,
    missingSessionModel,
    resolveModel,
    setModeModel,
    newChat,
  };
}

/** The label of a session in the list: its title, "New Chat" when it has none. */
function sessionLabel(session: Session): string {
  return session.title ?? "New Chat";
}

/** The sessions whose label contains the query (trimmed, any letter case), in list order. */
export function filterSessions(list: readonly Session[], query: string): Session[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((s) => sessionLabel(s).toLowerCase().includes(q));
}
