import { createEffect, createSignal, on, onCleanup, Show, type Accessor } from "solid-js";
import { useHeadToHeadScreen } from "~/stores/headToHead";
import { SessionAgentEditor } from "./SessionAgentEditor";
import { SessionAgentList } from "./SessionAgentList";
import "./h2h.css";

const SLIDE_MS = 150;

/**
 * Keeps a view mounted while it slides out after `shown` turns false. `mounted` gives a new number
 * each time the view is shown, so a view shown again while it slides out is a fresh one.
 */
function createPresence(shown: Accessor<boolean>) {
  let generation = shown() ? 1 : 0;
  const [mounted, setMounted] = createSignal<number | false>(shown() ? generation : false);
  const [leaving, setLeaving] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  createEffect(
    on(
      shown,
      (now) => {
        stop();
        if (now) {
          setLeaving(false);
          setMounted(++generation);
        } else if (mounted() !== false) {
          setLeaving(true);
          timer = setTimeout(() => {
            timer = undefined;
            setLeaving(false);
            setMounted(false);
          }, SLIDE_MS);
        }
      },
      { defer: true },
    ),
  );
  onCleanup(stop);
  return { mounted, leaving };
}

/** The agent list, or the editor of the agent that is open; each slides in from its own side. */
export function AgentsTab() {
  const { selectedSessionAgent } = useHeadToHeadScreen();
  const list = createPresence(() => selectedSessionAgent() === undefined);
  const editor = createPresence(() => selectedSessionAgent() !== undefined);
  return (
    <div class="relative size-full overflow-hidden">
      <Show when={list.mounted()} keyed>
        {(_generation) => (
          <div
            class="absolute inset-0 overflow-y-auto"
            classList={{ "h2h-slide-out-left pointer-events-none": list.leaving() }}
            aria-hidden={list.leaving() || undefined}
            inert={list.leaving() || undefined}
          >
            <SessionAgentList />
          </div>
        )}
      </Show>
      <Show when={editor.mounted()} keyed>
        {(_generation) => (
          <div
            class="absolute inset-0 overflow-y-auto"
            classList={{ "h2h-slide-out-right pointer-events-none": editor.leaving() }}
            aria-hidden={editor.leaving() || undefined}
            inert={editor.leaving() || undefined}
          >
            <SessionAgentEditor />
          </div>
        )}
      </Show>
    </div>
  );
}
