// The thinking text of an answer, closed at first.
import ChevronDown from "lucide-solid/icons/chevron-down";
import { Show } from "solid-js";
import { Loader } from "~/components/Loader";
import { MarkdownBlock } from "~/components/markdown/LazyMarkdown";
import { cx } from "~/lib/utils";
import { useSessionMode } from "~/stores/sessionMode";
import { thoughtForText } from "../format";
import { useBubbleState } from "./bubbleState";
import { useChatRow } from "./chatRow";

export function ThoughtsPanel() {
  const chat = useChatRow();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const open = () => bubbles.thoughtsOpen(mode, chat().id);
  const thinkingNow = () => chat().thinking === true && chat().status === "sending";
  return (
    <Show when={chat().thoughts?.trim()}>
      <div class="rounded-md border bg-muted/50 text-sm" data-part="thoughts">
        {/* Opaque, as the box looks over the page: the thoughts scroll under it. */}
        <div class="sticky top-0 z-10 flex items-center justify-between gap-2 rounded-t-md bg-[color-mix(in_srgb,var(--muted)_50%,var(--background))] px-3 py-1.5">
          <div class="overflow-hidden text-muted-foreground">
            <Show
              when={thinkingNow()}
              fallback={
                <span class="thought-status-slide block" data-part="thought-status">
                  {thoughtForText(chat().thoughtFor)}
                </span>
              }
            >
              <span class="thought-status-slide flex items-center gap-1" data-part="thought-status">
                <Loader /> Thinking...
              </span>
            </Show>
          </div>
          <button
            type="button"
            class="flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
            onClick={() => bubbles.toggleThoughts(mode, chat().id)}
          >
            {open() ? "Collapse" : "Expand"}
            <ChevronDown class={cx("size-3 transition-transform", open() && "rotate-180")} />
          </button>
        </div>
        <Show when={open()}>
          <div class="thoughts-open px-3 pb-2">
            <MarkdownBlock
              text={chat().thoughts}
              cacheKey={`${chat().id}:thoughts`}
              streaming={thinkingNow()}
              class="text-xs text-muted-foreground"
            />
          </div>
        </Show>
      </div>
    </Show>
  );
}
