// The sticky bar above the conversation: the model picker and the system prompt switch.
import { createResource, lazy, Show, Suspense } from "solid-js";
import { Loader } from "~/components/Loader";
import { call } from "~/lib/commands";
import { useSessions } from "~/stores/app";
import { usePromptDraft } from "~/stores/promptDraft";
import { useSessionMode } from "~/stores/sessionMode";
import { ModelPicker } from "./ModelPicker";

// Shown only for a model with a stored prompt: the switch's code loads with the first one.
const Switch = lazy(() => import("~/components/ui/switch").then((m) => ({ default: m.Switch })));

/** Asks for the model's stored system prompt before the next prompt; shown only when one is stored. */
export function SystemPromptSwitch() {
  const { resolveModel } = useSessions();
  const mode = useSessionMode();
  const draft = usePromptDraft();
  const model = () => resolveModel(mode);
  const [stored] = createResource(model, (m) => call("get_model_system_prompt", { model: m }));
  const hasPrompt = () => model() !== undefined && stored.state === "ready" && !!stored();
  return (
    <Show when={!stored.loading} fallback={<Loader />}>
      <Show when={hasPrompt()}>
        <Suspense>
          <Switch
            name="use-system-prompt"
            checked={draft.state.useSystemPrompt}
            onChange={draft.setUseSystemPrompt}
            label="Use system prompt"
          />
        </Suspense>
      </Show>
    </Show>
  );
}

export function ChatHeader() {
  return (
    <header class="sticky top-0 z-10 flex h-12 shrink-0 items-center gap-4 border-b bg-background/80 px-4 backdrop-blur">
      <ModelPicker />
      <SystemPromptSwitch />
    </header>
  );
}
