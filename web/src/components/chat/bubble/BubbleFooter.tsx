// The row of small items under a bubble: state, copy, regenerate or edit, date and timing.
import PencilIcon from "lucide-solid/icons/pencil";
import { Show } from "solid-js";
import { fixedIcon } from "~/components/ui/fixedIcon";
import { useChatHistory } from "~/stores/app";
import type { Chat } from "~/stores/chatHistory";
import { useSessionMode } from "~/stores/sessionMode";
import { TooltipButton } from "../controls";
import { formatDateTime, statsLine } from "../format";
import { useBubbleState } from "./bubbleState";
import { isAnswer, useChatRow } from "./chatRow";
import { CopyMarkdown } from "./CopyMarkdown";
import { RegenerateControl } from "./RegenerateControl";

const Pencil = fixedIcon(PencilIcon);

const STATUS_TEXT: Partial<Record<Chat["status"], string>> = {
  preparing: "initializing",
  sending: "generating",
  "not sent": "not completed",
};

export function StatusLabel() {
  const chat = useChatRow();
  return (
    <span class="font-light uppercase" data-part="status">
      {STATUS_TEXT[chat().status]}
    </span>
  );
}

export function StatsLine() {
  const chat = useChatRow();
  return <Show when={statsLine(chat())}>{(text) => <span data-part="stats">{text()}</span>}</Show>;
}

export function BubbleFooter() {
  const { chatBusy } = useChatHistory();
  const chat = useChatRow();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const settled = () => chat().status === "sent" || chat().status === "not sent";
  const editing = () => bubbles.editText(mode, chat().id) !== undefined;
  return (
    <div class="flex flex-wrap items-center gap-2 text-xs text-muted-foreground" data-part="footer">
      <Show when={isAnswer(chat()) && chat().status !== "sent"}>
        <StatusLabel />
      </Show>
      <Show when={isAnswer(chat()) && settled()}>
        <CopyMarkdown />
        <RegenerateControl />
      </Show>
      <Show when={chat().status === "sent" && chat().dateCreated}>
        {(date) => <span data-part="date">{formatDateTime(date())}</span>}
      </Show>
      <Show when={isAnswer(chat()) && chat().status === "sent"}>
        <StatsLine />
      </Show>
      <Show when={chat().role === "user" && settled() && !editing()}>
        <CopyMarkdown />
        <TooltipButton
          tooltip="Edit"
          class="size-7"
          disabled={chatBusy(mode)}
          onClick={() => bubbles.openEdit(mode, chat().id, chat().content)}
        >
          <Pencil />
        </TooltipButton>
      </Show>
    </div>
  );
}
