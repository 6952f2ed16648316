// The Session tab: the current h2h session's own system prompt, saved when the text area loses focus.
import { createEffect, createSignal, on, Show } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { reportError } from "~/components/reportError";
import { TextField, TextFieldLabel, TextFieldTextArea } from "~/components/ui/text-field";
import { errorText } from "~/lib/ipc";
import { useSessions } from "~/stores/app";
import { ensureHeadToHeadSession, getSessionSystemPrompt, setSessionSystemPrompt } from "~/stores/headToHead";

export function SessionSystemPromptEditor() {
  const sessions = useSessions();
  const { currentSession } = sessions;
  const [text, setText] = createSignal("");
  const [loading, setLoading] = createSignal(false);
  // A prompt that could not be read is not offered for editing: leaving the field saves it.
  const [readError, setReadError] = createSignal<string | undefined>(undefined);
  // A session that a save creates is read by that save, once it has stored the text.
  let creating = false;

  const read = (sessionId: number, quiet: boolean) => {
    if (!quiet) {
      setLoading(true);
      setReadError(undefined);
    }
    getSessionSystemPrompt(sessionId).then(
      (stored) => {
        if (currentSession("h2h")?.id !== sessionId) return;
        setText(stored ?? "");
        setReadError(undefined);
        setLoading(false);
      },
      (err: unknown) => {
        if (currentSession("h2h")?.id !== sessionId) return;
        setLoading(false);
        if (!quiet) setReadError(errorText(err));
      },
    );
  };

  createEffect(
    on(
      () => currentSession("h2h")?.id,
      (sessionId) => {
        if (sessionId === undefined) {
          setText("");
          setLoading(false);
        } else if (!creating) {
          read(sessionId, false);
        }
      },
    ),
  );

  /**
   * Stores `value` as the prompt of `target` (a new session without one); a failure says so, and
   * Retry sends the same text to the same session.
   */
  const save = async (value = text(), target = currentSession("h2h")) => {
    let session = target;
    try {
      if (!session) {
        creating = true;
        try {
          session = await ensureHeadToHeadSession(sessions);
        } finally {
          creating = false;
        }
      }
      await setSessionSystemPrompt(session.id, value);
      read(session.id, true);
    } catch (err) {
      // The text area keeps what was typed.
      reportError("The system prompt was not saved.", err, {
        label: "Retry",
        onClick: () => void save(value, session),
      });
    }
  };

  return (
    <div class="flex flex-col gap-2 p-4" data-view="session-prompt">
      <Show when={!loading()}>
        <Show
          when={readError()}
          fallback={
            <TextField class="flex flex-col gap-2" value={text()} onChange={setText}>
              <TextFieldLabel>System prompt</TextFieldLabel>
              <TextFieldTextArea class="min-h-48" onBlur={() => void save()} />
            </TextField>
          }
        >
          {(error) => <FailureNote lead="The system prompt could not be read." error={error()} />}
        </Show>
      </Show>
    </div>
  );
}
