import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import EllipsisVertical from "lucide-solid/icons/ellipsis-vertical";
import Plus from "lucide-solid/icons/plus";
import Trash2 from "lucide-solid/icons/trash";
import { For, onMount } from "solid-js";
import { PageHeader } from "~/components/PageHeader";
import { reportError } from "~/components/reportError";
import { buttonClass } from "~/components/ui/button";
import { showWarning } from "~/components/ui/toast";
import { TooltipButton } from "~/components/ui/tooltip-button";
import { cx } from "~/lib/utils";
import { useAgentSeeds, type SeedRow } from "~/stores/agentSeeds";
import { useSessions } from "~/stores/app";
import { AgentLabel } from "./AgentLabel";

function SeedRowMenu(props: { id: number }) {
  const store = useAgentSeeds();
  return (
    <DropdownMenu>
      <DropdownMenu.Trigger
        class={cx(buttonClass("ghost", "icon"), "size-8 shrink-0 hover:bg-transparent")}
        aria-label="Seed options"
        onPointerDown={() => store.selectSeed(props.id)}
      >
        <EllipsisVertical />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content class="z-50 min-w-32 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <DropdownMenu.Item
            class="flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm text-destructive outline-none data-[highlighted]:bg-destructive data-[highlighted]:text-destructive-foreground dark:text-red-400 dark:data-[highlighted]:text-destructive-foreground [&_svg]:size-4"
            onSelect={() =>
              void store
                .removeSeed(props.id)
                .catch((err: unknown) => reportError("The agent seed was not deleted.", err))
            }
          >
            <Trash2 />
            Delete
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}

function SeedListRow(props: { seed: SeedRow }) {
  const store = useAgentSeeds();
  const selected = () => store.selectedSeedId === props.seed.id;
  return (
    <li
      data-seed-id={props.seed.id}
      aria-selected={selected()}
      class={cx(
        "flex cursor-pointer items-center gap-2 rounded-md px-3 py-2",
        selected() ? "bg-primary text-primary-foreground" : "hover:bg-accent hover:text-accent-foreground",
      )}
      onClick={(event) => {
        event.stopPropagation();
        store.selectSeed(props.seed.id);
      }}
    >
      <AgentLabel item={props.seed} class="flex-1" />
      <SeedRowMenu id={props.seed.id} />
    </li>
  );
}

/** The seed list: reloaded each time it is shown; a click outside the rows clears the selection. */
export function AgentSeedList() {
  const { resolveModel } = useSessions();
  const store = useAgentSeeds();
  onMount(() => {
    store.reloadSeeds().catch((err: unknown) => reportError("The agent seeds could not be read.", err));
  });

  const newAgent = () => {
    const model = resolveModel("normal");
    if (model === undefined) {
      showWarning("No model selected.");
      return;
    }
    store.addSeed(model).then(
      (id) => store.selectSeed(id),
      (err: unknown) => reportError("The agent seed was not created.", err),
    );
  };

  return (
    <div class="flex h-full flex-col overflow-y-auto" data-pane="seed-list" onClick={() => store.selectSeed(undefined)}>
      <PageHeader
        title="Agent Seeds"
        buttons={
          <TooltipButton tooltip="New agent" variant="outline" size="icon" onClick={newAgent}>
            <Plus />
          </TooltipButton>
        }
      />
      <ul class="flex flex-col gap-1 p-2">
        <For each={store.seeds}>{(seed) => <SeedListRow seed={seed} />}</For>
      </ul>
      <div class="flex-1" />
    </div>
  );
}
