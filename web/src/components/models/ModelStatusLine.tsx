import { createEffect, createSignal, on, onCleanup, Show, type Accessor, type Setter } from "solid-js";
import { Loader } from "~/components/Loader";
import dayjs from "~/lib/dates";
import { describeFailure } from "~/lib/failures";
import { downloadEntry, modelsStore, refreshRunningModels, runningModelsError } from "~/stores/models";
import { StatusDot } from "./StatusDot";

const secondsUntil = (date: Date) => Math.floor((date.getTime() - Date.now()) / 1000);

/** "in N seconds" during the last minute, then an English relative time ("in 3 hours"). */
function expiryText(seconds: number, expiresAt: Date): string {
  if (seconds < 60) return `in ${seconds} ${seconds === 1 ? "second" : "seconds"}`;
  return dayjs(expiresAt).fromNow();
}

/** "Session expires in N seconds", counted down each second; at 0 the running models are asked again. */
function ExpiryCountdown(props: { expiresAt: Date; seconds: Accessor<number>; setSeconds: Setter<number> }) {
  createEffect(
    on(
      () => props.expiresAt,
      (expiresAt) => {
        props.setSeconds(secondsUntil(expiresAt));
        const timer = setInterval(() => {
          if (props.seconds() <= 0) {
            clearInterval(timer);
            void refreshRunningModels().catch(() => {});
            return;
          }
          props.setSeconds(secondsUntil(expiresAt));
        }, 1000);
        onCleanup(() => clearInterval(timer));
      },
    ),
  );
  return (
    <span class="flex items-center gap-2" title={props.expiresAt.toLocaleString()} data-role="countdown">
      <span class="h-4 w-px bg-border" aria-hidden="true" />
      <span>{`Session expires ${expiryText(props.seconds(), props.expiresAt)}`}</span>
    </span>
  );
}

/** An indicator, a status text and, for a running model, the expiry countdown. */
export function ModelStatusLine(props: { name: string }) {
  const [seconds, setSeconds] = createSignal(0);
  const entry = () => downloadEntry(props.name);
  // While the last poll failed nobody knows whether the model runs.
  const unknown = () => runningModelsError() !== null;
  const running = () => (unknown() ? undefined : modelsStore.activeModels.find((m) => m.name === props.name));

  // A refresh that brings a new expiry counts again, also after the countdown went below zero and
  // was hidden, so that it comes back for a model that is loaded again.
  createEffect(
    on(
      () => running()?.expires_at,
      (expiresAt) => {
        if (expiresAt) setSeconds(secondsUntil(expiresAt));
      },
      { defer: true },
    ),
  );

  const failure = () => {
    const e = entry();
    return e?.type === "failure" ? describeFailure(e.message) : undefined;
  };
  const text = () => {
    const e = entry();
    if (e?.type === "inProgress") return e.message;
    if (e?.type === "failure") return `Error: ${failure()!.summary}`;
    if (e?.type === "canceled") return "";
    if (unknown()) return "Running state unknown";
    return running() ? "Active" : "Inactive";
  };
  const tooltip = () => {
    if (failure()) return failure()!.details;
    if (!entry() && unknown()) {
      const error = describeFailure(runningModelsError()!);
      return `Could not tell which models are loaded: ${error.details ?? error.summary}`;
    }
    return undefined;
  };

  return (
    <>
      <div class="flex items-center gap-2 text-sm text-muted-foreground" data-role="status-line">
        <Show
          when={entry()?.type === "inProgress"}
          fallback={<StatusDot status={entry()?.type === "failure" ? "error" : running() ? "success" : "disabled"} />}
        >
          <Loader />
        </Show>
        <span data-role="status-text" title={tooltip()}>
          {text()}
        </span>
        <Show when={running() && seconds() >= 0 ? running() : undefined}>
          {(model) => <ExpiryCountdown expiresAt={model().expires_at} seconds={seconds} setSeconds={setSeconds} />}
        </Show>
      </div>
      <Show when={failure()?.details}>
        {(details) => (
          <p class="mt-1 select-text break-all font-mono text-xs text-muted-foreground" data-role="failure-details">
            {details()}
          </p>
        )}
      </Show>
    </>
  );
}
