import { Select as SelectPrimitive } from "@kobalte/core/select";
import Check from "lucide-solid/icons/check";
import ChevronsUpDown from "lucide-solid/icons/chevrons-up-down";
import { cx } from "~/lib/utils";

interface SettingSelectProps {
  label: string;
  name: string;
  options: string[];
  /** The option shown as chosen; one that is not among the options shows an empty choice. */
  value: string | null;
  /** The chosen option, or null when the chosen one was chosen again (the choice cleared). */
  onChange: (value: string | null) => void;
  optionLabel?: (value: string) => string;
}

/** A drop-down list of a setting's values. */
export function SettingSelect(props: SettingSelectProps) {
  const text = (value: string) => (props.optionLabel ? props.optionLabel(value) : value);
  return (
    <SelectPrimitive<string>
      class="grid max-w-sm gap-2"
      name={props.name}
      options={props.options}
      value={props.value}
      onChange={props.onChange}
      itemComponent={(item) => (
        <SelectPrimitive.Item
          item={item.item}
          class="relative flex cursor-default select-none items-center rounded-sm py-1.5 pl-2 pr-8 text-sm outline-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground"
        >
          <SelectPrimitive.ItemLabel>{text(item.item.rawValue)}</SelectPrimitive.ItemLabel>
          <SelectPrimitive.ItemIndicator class="absolute right-2 flex size-3.5 items-center justify-center">
            <Check class="size-4" />
          </SelectPrimitive.ItemIndicator>
        </SelectPrimitive.Item>
      )}
    >
      <SelectPrimitive.Label class="text-sm font-medium">{props.label}</SelectPrimitive.Label>
      <SelectPrimitive.HiddenSelect />
      <SelectPrimitive.Trigger
        aria-label={props.label}
        class={cx(
          "flex h-10 w-full items-center justify-between rounded-md border border-input bg-background px-3 py-2 text-sm",
          "ring-offset-background focus:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2",
        )}
      >
        <SelectPrimitive.Value<string> class="truncate">
          {(state) => text(state.selectedOption())}
        </SelectPrimitive.Value>
        <SelectPrimitive.Icon>
          <ChevronsUpDown class="size-4 opacity-50" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content class="z-50 min-w-32 overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md">
          <SelectPrimitive.Listbox class="max-h-80 overflow-y-auto p-1" />
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive>
  );
}
