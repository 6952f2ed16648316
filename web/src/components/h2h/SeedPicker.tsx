// The palette of agent seeds from which an agent is added to the current h2h session.
import Plus from "lucide-solid/icons/plus";
import Search from "lucide-solid/icons/search";
import { createMemo, createSignal, For, Show } from "solid-js";
import { AgentLabel } from "~/components/agents/AgentLabel";
import { fuzzyScore } from "~/components/chat/fuzzy";
import { FailureNote } from "~/components/FailureNote";
import { reportError } from "~/components/reportError";
import { Button } from "~/components/ui/button";
import { Dialog, DialogContent, DialogTitle } from "~/components/ui/dialog";
import { createPaletteHighlight } from "~/components/ui/paletteHighlight";
import { errorText } from "~/lib/ipc";
import { cx } from "~/lib/utils";
import { agentDisplayName, useAgentSeeds, type SeedRow } from "~/stores/agentSeeds";
import { useSessions } from "~/stores/app";
import { addSessionAgent, ensureHeadToHeadSession } from "~/stores/headToHead";

/** The text an entry is matched by: its label as shown. */
function entryText(seed: SeedRow): string {
  const { displayName, displayModel } = agentDisplayName(seed);
  return [displayName, displayModel].filter((t) => t).join(" ");
}

/** The seeds matching the query, best first; all of them in store order without a query. */
function filterSeeds(seeds: readonly SeedRow[], query: string): SeedRow[] {
  const scored = seeds
    .map((seed, at) => ({ seed, at, score: fuzzyScore(query, entryText(seed)) }))
    .filter((e) => e.score !== undefined);
  if (query) scored.sort((a, b) => b.score! - a.score! || a.at - b.at);
  return scored.map((e) => e.seed);
}

/** The "Add agent" button and its palette; opening it reloads the store. */
export function SeedPicker(props: { onAdded: () => void }) {
  const sessions = useSessions();
  const store = useAgentSeeds();
  const [open, setOpen] = createSignal(false);
  const [query, setQuery] = createSignal("");
  // The list shown stays as last read; a failed reload says so above it.
  const [readError, setReadError] = createSignal<string>();
  const entries = createMemo(() => filterSeeds(store.seeds, query()));

  const openPalette = () => {
    setQuery("");
    setOpen(true);
    setReadError(undefined);
    store.reloadSeeds().then(
      () => setReadError(undefined),
      (err: unknown) => setReadError(errorText(err)),
    );
  };

  const choose = async (templateId: number) => {
    setOpen(false);
    try {
      const session = await ensureHeadToHeadSession(sessions);
      await addSessionAgent(templateId, session.id);
      props.onAdded();
    } catch (err) {
      // Nothing is added; a session created on the way stays.
      reportError("The agent was not added.", err, { label: "Retry", onClick: () => void choose(templateId) });
    }
  };

  const highlight = createPaletteHighlight(entries, (seed) => void choose(seed.id));

  return (
    <>
      <Button variant="outline" onClick={openPalette}>
        <Plus />
        Add agent
      </Button>
      <Dialog open={open()} onOpenChange={setOpen}>
        <DialogContent class="gap-0 p-0">
          <DialogTitle class="sr-only">Add an agent from a seed</DialogTitle>
          <div class="flex items-center gap-2 border-b px-3">
            <Search class="size-4 text-muted-foreground" />
            <input
              class="h-11 min-w-0 flex-1 bg-transparent text-sm outline-none"
              placeholder="Search agent seeds"
              value={query()}
              onInput={(e) => setQuery(e.currentTarget.value)}
              onKeyDown={(e) => highlight.onKeyDown(e)}
            />
          </div>
          <Show when={readError()}>
            {(error) => <FailureNote class="m-1" lead="The agent seeds could not be read." error={error()} />}
          </Show>
          <div ref={(el) => highlight.setList(el)} class="max-h-80 overflow-y-auto p-1" role="listbox">
            <For each={entries()}>
              {(seed) => (
                <button
                  type="button"
                  role="option"
                  data-seed-id={seed.id}
                  aria-selected={highlight.isHighlighted(seed)}
                  class={cx(
                    "w-full rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent",
                    highlight.isHighlighted(seed) && "bg-accent",
                  )}
                  onPointerMove={() => highlight.point(seed)}
                  onClick={() => void choose(seed.id)}
                >
                  <AgentLabel item={seed} />
                </button>
              )}
            </For>
          </div>
        </DialogContent>
      </Dialog>
    </>
  );
}
