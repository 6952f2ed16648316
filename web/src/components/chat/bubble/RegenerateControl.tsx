// Regenerates an answer, offering a choice of model when two candidates differ.
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import RefreshCw from "lucide-solid/icons/refresh-cw";
import { For, Show } from "solid-js";
import { useChatHistory, useSessions } from "~/stores/app";
import { useSessionMode } from "~/stores/sessionMode";
import { TooltipButton } from "../controls";
import { useChatRow } from "./chatRow";

export function RegenerateControl() {
  const { resolveModel } = useSessions();
  const { chatBusy, regenerateChat } = useChatHistory();
  const chat = useChatRow();
  const mode = useSessionMode();
  const candidates = () => {
    const list: string[] = [];
    for (const m of [chat().model, resolveModel(mode)]) if (m && !list.includes(m)) list.push(m);
    return list;
  };
  // While another call changes the branch, its answer would be dropped under it.
  const busy = () => chatBusy(mode);
  const run = (model?: string) => {
    if (!busy()) void regenerateChat(chat().id, mode, model).catch(() => {});
  };
  return (
    <Show
      when={candidates().length === 2}
      fallback={
        <TooltipButton tooltip="Regenerate" class="size-7" disabled={busy()} onClick={() => run()}>
          <RefreshCw />
        </TooltipButton>
      }
    >
      <DropdownMenu>
        <DropdownMenu.Trigger
          as={(p: object) => (
            <TooltipButton tooltip="Regenerate" class="size-7" {...p} disabled={busy()}>
              <RefreshCw />
            </TooltipButton>
          )}
        />
        <DropdownMenu.Portal>
          <DropdownMenu.Content class="z-50 min-w-40 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <For each={candidates()}>
              {(model) => (
                <DropdownMenu.Item
                  class="cursor-default rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                  onSelect={() => run(model)}
                >
                  Use {model}
                </DropdownMenu.Item>
              )}
            </For>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu>
    </Show>
  );
}
