// Records as the back end sends them, and a fresh interface state for the chat tests.
import { render } from "@solidjs/testing-library";
import type { JSX, ParentProps } from "solid-js";
import { BubbleStateContext, createBubbleState, type BubbleState } from "~/components/chat/bubble/bubbleState";
import { AppStoresContext, createAppStores, type AppStores } from "~/stores/app";
import { loadModels } from "~/stores/models";
import { createPromptDraft, PromptDraftContext, type PromptDraftStore } from "~/stores/promptDraft";
import { SessionModeContext, type SessionMode } from "~/stores/sessionMode";
import { flush, installFakeBridge, type FakeBridge } from "./fakeBridge";

export function localModel(name: string) {
  return {
    name,
    modified_at: "2025-05-01T10:00:00Z",
    size: 4_000_000_000,
    digest: "abc123",
    details: {
      parent_model: "",
      format: "gguf",
      family: "llama",
      families: null,
      parameter_size: "8B",
      quantization_level: "Q4_0",
    },
  };
}

/** Scripts the model commands and loads ModelsStore with these local models. */
export async function useModels(bridge: FakeBridge, names: string[], defaultModel: string | null = null) {
  bridge.on("list_local_models", () => ({ models: names.map(localModel) }));
  bridge.on("list_running_models", () => ({ models: [] }));
  bridge.on("get_default_model", () => defaultModel);
  await loadModels();
}

export function sessionRecord(id: number, over: Record<string, unknown> = {}) {
  return {
    id,
    profileId: 0,
    title: `Session ${id}`,
    dateCreated: "2025-05-01T10:00:00Z",
    currentModel: "llama3:8b",
    mode: "normal",
    ...over,
  };
}

export function chatRecord(id: number, over: Record<string, unknown> = {}) {
  return {
    id,
    sessionId: 1,
    role: "user",
    content: `chat ${id}`,
    imageCount: 0,
    completed: true,
    dateCreated: "2025-05-01T10:00:00Z",
    dateEdited: null,
    model: null,
    parentId: null,
    thoughts: null,
    thoughtFor: null,
    totalDuration: null,
    loadDuration: null,
    promptEvalCount: null,
    promptEvalDuration: null,
    evalCount: null,
    evalDuration: null,
    agentId: null,
    versions: [id],
    ...over,
  };
}

export interface FreshChat extends AppStores {
  bridge: FakeBridge;
  draft: PromptDraftStore;
  bubbles: BubbleState;
  /** Provides these stores to what it renders (the `wrapper` of `render`). */
  wrapper: (props: ParentProps) => JSX.Element;
  /** Renders `ui` with these stores, in a session mode (normal unless said). */
  renderIn: (ui: () => JSX.Element, mode?: SessionMode) => ReturnType<typeof render>;
}

/** A fresh bridge and empty chat stores. */
export function freshChatState(): FreshChat {
  const bridge = installFakeBridge();
  const stores = createAppStores();
  const draft = createPromptDraft();
  const bubbles = createBubbleState();
  const wrapper = (props: ParentProps) => (
    <AppStoresContext.Provider value={stores}>
      <PromptDraftContext.Provider value={draft}>
        <BubbleStateContext.Provider value={bubbles}>{props.children}</BubbleStateContext.Provider>
      </PromptDraftContext.Provider>
    </AppStoresContext.Provider>
  );
  const renderIn = (ui: () => JSX.Element, mode: SessionMode = "normal") =>
    render(() => <SessionModeContext.Provider value={mode}>{ui()}</SessionModeContext.Provider>, { wrapper });
  return { ...stores, bridge, draft, bubbles, wrapper, renderIn };
}

export { flush };
