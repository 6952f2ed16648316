// "i / n" with buttons to the neighbouring versions of a chat.
import ChevronLeftIcon from "lucide-solid/icons/chevron-left";
import ChevronRightIcon from "lucide-solid/icons/chevron-right";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import { Show, type JSX } from "solid-js";
import { fixedIcon } from "~/components/ui/fixedIcon";
import { cx } from "~/lib/utils";
import { useChatHistory } from "~/stores/app";
import { useSessionMode } from "~/stores/sessionMode";
import { useBubbleState } from "./bubbleState";
import { useChatRow } from "./chatRow";

const ChevronLeft = fixedIcon(ChevronLeftIcon);
const ChevronRight = fixedIcon(ChevronRightIcon);

export function VersionSwitcher() {
  const { applyBranchSwitch, chatBusy } = useChatHistory();
  const chat = useChatRow();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const versions = () => chat().versions ?? [];
  const position = () => versions().indexOf(chat().id) + 1;
  const go = async (delta: number) => {
    // One change of the branch at a time: a switch, or an answer that streams, runs to its end.
    if (chatBusy(mode)) return;
    const id = chat().id;
    const target = versions()[position() - 1 + delta];
    if (target === undefined) return;
    bubbles.setSwitchingVersion(mode, id, true);
    try {
      await applyBranchSwitch(target, mode);
    } catch {
      // The branch stays as it was; the flow has said why.
    } finally {
      bubbles.setSwitchingVersion(mode, id, false);
    }
  };
  const arrow = (delta: number, atEnd: boolean, label: string, icon: JSX.Element) => (
    <Show when={position() > 0}>
      <button
        type="button"
        aria-label={label}
        disabled={atEnd || chatBusy(mode)}
        class={cx("rounded p-0.5 hover:bg-accent disabled:opacity-40", atEnd && "invisible")}
        onClick={() => void go(delta)}
      >
        {icon}
      </button>
    </Show>
  );
  return (
    <Show when={versions().length > 1}>
      <div class="flex items-center gap-1 text-xs text-muted-foreground" data-part="versions">
        {arrow(-1, position() <= 1, "Previous version", <ChevronLeft class="size-4" />)}
        <Show
          when={!bubbles.switchingVersion(mode, chat().id)}
          fallback={<LoaderCircle class="size-3 animate-spin" aria-label="Switching" />}
        >
          <span>
            {position()} / {versions().length}
          </span>
        </Show>
        {arrow(1, position() >= versions().length, "Next version", <ChevronRight class="size-4" />)}
      </div>
    </Show>
  );
}
