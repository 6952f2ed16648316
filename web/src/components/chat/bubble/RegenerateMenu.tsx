// The menu of the models an answer can be regenerated with, made when it is first asked for.
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import RefreshCw from "lucide-solid/icons/refresh-cw";
import { For } from "solid-js";
import { TooltipButton } from "../controls";

export default function RegenerateMenu(props: {
  models: string[];
  disabled: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChoose: (model: string) => void;
}) {
  return (
    <DropdownMenu open={props.open} onOpenChange={props.onOpenChange}>
      <DropdownMenu.Trigger
        as={(p: object) => (
          <TooltipButton tooltip="Regenerate" class="size-7" {...p} disabled={props.disabled}>
            <RefreshCw />
          </TooltipButton>
        )}
      />
      <DropdownMenu.Portal>
        <DropdownMenu.Content class="z-50 min-w-40 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md">
          <For each={props.models}>
            {(model) => (
              <DropdownMenu.Item
                class="cursor-default rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                onSelect={() => props.onChoose(model)}
              >
                Use {model}
              </DropdownMenu.Item>
            )}
          </For>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}
