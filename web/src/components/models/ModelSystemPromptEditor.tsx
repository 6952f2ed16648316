import { createEffect, createSignal, on, Show } from "solid-js";
import { PageLoader } from "~/components/Loader";
import { TextField, TextFieldTextArea } from "~/components/ui/text-field";
import { call } from "~/lib/commands";

/** The system prompt stored for a model: fetched when shown, saved when the text area is left. */
export function ModelSystemPromptEditor(props: { name: string }) {
  const [text, setText] = createSignal("");
  const [loading, setLoading] = createSignal(true);
  let latest = 0;

  createEffect(
    on(
      () => props.name,
      (model) => {
        const run = ++latest;
        setLoading(true);
        call("get_model_system_prompt", { model })
          .then(
            (prompt) => {
              if (run === latest) setText(prompt ?? "");
            },
            () => {},
          )
          .finally(() => {
            if (run === latest) setLoading(false);
          });
      },
    ),
  );

  const save = async () => {
    const model = props.name;
    try {
      const stored = await call("set_model_system_prompt", { model, prompt: text() });
      if (model === props.name) setText(stored ?? "");
    } catch {
      // The typed text stays shown.
    }
  };

  return (
    <Show when={!loading()} fallback={<PageLoader />}>
      <div class="flex flex-col gap-2">
        <p class="text-sm text-muted-foreground">
          Tell the model how to behave. System prompts in existing sessions will not be changed.
        </p>
        <TextField value={text()} onChange={setText}>
          <TextFieldTextArea aria-label="System prompt" class="min-h-40" onBlur={() => void save()} />
        </TextField>
      </div>
    </Show>
  );
}
