// Copies the raw Markdown of a chat.
import Copy from "lucide-solid/icons/copy";
import { Show } from "solid-js";
import { copyText } from "~/components/copyText";
import { TooltipButton } from "../controls";
import { useChatRow } from "./chatRow";

export function CopyMarkdown() {
  const chat = useChatRow();
  const copy = () => void copyText(chat().content);
  return (
    <Show when={chat().content !== ""}>
      <TooltipButton tooltip="Copy Markdown" class="size-7" onClick={copy}>
        <Copy />
      </TooltipButton>
    </Show>
  );
}
