// Regenerates an answer, offering a choice of model when two candidates differ. The menu of models
// is made the first time it is asked for; until then (and while its code loads) a plain button
// stands in for its trigger.
import RefreshCwIcon from "lucide-solid/icons/refresh-cw";
import { createSignal, lazy, Show, Suspense } from "solid-js";
import { fixedIcon } from "~/components/ui/fixedIcon";
import { useChatHistory, useSessions } from "~/stores/app";
import { useSessionMode } from "~/stores/sessionMode";
import { TooltipButton } from "../controls";
import { useChatRow } from "./chatRow";

const RegenerateMenu = lazy(() => import("./RegenerateMenu"));
const RefreshCw = fixedIcon(RefreshCwIcon);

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
  const [menuBuilt, setMenuBuilt] = createSignal(false);
  const [menuOpen, setMenuOpen] = createSignal(false);
  const openMenu = () => {
    setMenuBuilt(true);
    setMenuOpen(true);
  };
  const plainMenuButton = () => (
    <TooltipButton
      tooltip="Regenerate"
      class="size-7"
      aria-haspopup="menu"
      disabled={busy()}
      onPointerDown={(e: PointerEvent) => e.button === 0 && openMenu()}
      onClick={openMenu}
    >
      <RefreshCw />
    </TooltipButton>
  );
  return (
    <Show
      when={candidates().length === 2}
      fallback={
        <TooltipButton tooltip="Regenerate" class="size-7" disabled={busy()} onClick={() => run()}>
          <RefreshCw />
        </TooltipButton>
      }
    >
      <Show when={menuBuilt()} fallback={plainMenuButton()}>
        <Suspense fallback={plainMenuButton()}>
          <RegenerateMenu
            models={candidates()}
            disabled={busy()}
            open={menuOpen()}
            onOpenChange={setMenuOpen}
            onChoose={run}
          />
        </Suspense>
      </Show>
    </Show>
  );
}
