// Copies the raw Markdown of a chat.
import CopyIcon from "lucide-solid/icons/copy";
import { Show } from "solid-js";
import { copyText } from "~/components/copyText";
import { fixedIcon } from "~/components/ui/fixedIcon";
import { TooltipButton } from "../controls";
import { useChatRow } from "./chatRow";

const Copy = fixedIcon(CopyIcon);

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
