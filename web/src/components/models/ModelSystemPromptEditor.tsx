import { createEffect, createSignal, on, Show } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { PageLoader } from "~/components/Loader";
import { reportError } from "~/components/reportError";
import { TextField, TextFieldTextArea } from "~/components/ui/text-field";
import { call } from "~/lib/commands";
import { errorText } from "~/lib/ipc";

/** The system prompt stored for a model: fetched when shown, saved when the text area is left. */
export function ModelSystemPromptEditor(props: { name: string }) {
  const [text, setText] = createSignal("");
  const [loading, setLoading] = createSignal(true);
  // A prompt that could not be read is not offered for editing: leaving the field saves it.
  const [readError, setReadError] = createSignal<string | undefined>(undefined);
  let latest = 0;

  createEffect(
    on(
      () => props.name,
      (model) => {
        const run = ++latest;
        setLoading(true);
        setReadError(undefined);
        call("get_model_system_prompt", { model })
          .then(
            (prompt) => {
              if (run === latest) setText(prompt ?? "");
            },
            (err: unknown) => {
              if (run === latest) setReadError(errorText(err));
            },
          )
          .finally(() => {
            if (run === latest) setLoading(false);
          });
      },
    ),
  );

  /** Stores `prompt` for `model`; a failure says so, and Retry sends the same text to the same model. */
  const save = async (model = props.name, prompt = text()) => {
    try {
      const stored = await call("set_model_system_prompt", { model, prompt });
      if (model === props.name) setText(stored ?? "");
    } catch (err) {
      // The typed text stays shown.
      reportError(`The system prompt of ${model} was not saved.`, err, {
        label: "Retry",
        onClick: () => void save(model, prompt),
      });
    }
  };

  return (
    <Show when={!loading()} fallback={<PageLoader />}>
      <Show
        when={readError()}
        fallback={
          <div class="flex flex-col gap-2">
            <p class="text-sm text-muted-foreground">
              Tell the model how to behave. System prompts in existing sessions will not be changed.
            </p>
            <TextField value={text()} onChange={setText}>
              <TextFieldTextArea aria-label="System prompt" class="min-h-40" onBlur={() => void save()} />
            </TextField>
          </div>
        }
      >
        {(error) => <FailureNote lead="The system prompt could not be read." error={error()} />}
      </Show>
    </Show>
  );
}
