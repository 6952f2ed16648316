import { createEffect, createSignal, on, onCleanup, Show, type Accessor, type Setter } from "solid-js";
import { Loader } from "~/components/Loader";
import { downloadEntry, modelsStore, refreshRunningModels } from "~/stores/models";
import { StatusDot } from "./StatusDot";

const secondsUntil = (date: Date) => Math.floor((date.getTime() - Date.now()) / 1000);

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
      <span>
        {`Session expires in ${props.seconds()} ${props.seconds() === 1 ? "second" : "seconds"}`}
      </span>
    </span>
  );
}

/** An indicator, a status text and, for a running model, the expiry countdown. */
export function ModelStatusLine(props: { name: string }) {
  const [seconds, setSeconds] = createSignal(0);
  const entry = () => downloadEntry(props.name);
  const running = () => modelsStore.activeModels.find((m) => m.name === props.name);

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

  const text = () => {
    const e = entry();
    if (e?.type === "inProgress") return e.message;
    if (e?.type === "failure") return `Error: ${e.message}`;
    if (e?.type === "canceled") return "";
    return running() ? "Active" : "Inactive";
  };

  return (
    <div class="flex items-center gap-2 text-sm text-muted-foreground" data-role="status-line">
      <Show
        when={entry()?.type === "inProgress"}
        fallback={<StatusDot status={entry()?.type === "failure" ? "error" : running() ? "success" : "disabled"} />}
      >
        <Loader />
      </Show>
      <span data-role="status-text">{text()}</span>
      <Show when={running() && seconds() >= 0 ? running() : undefined}>
        {(model) => <ExpiryCountdown expiresAt={model().expires_at} seconds={seconds} setSeconds={setSeconds} />}
      </Show>
    </div>
  );
}
