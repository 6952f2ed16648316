// Copies the raw Markdown of a chat.
import Copy from "lucide-solid/icons/copy";
import { Show } from "solid-js";
import { showSuccess } from "~/components/ui/toast";
import { TooltipButton } from "../controls";
import { useChatRow } from "./chatRow";

export function CopyMarkdown() {
  const chat = useChatRow();
  const copy = () => {
    void navigator.clipboard?.writeText(chat().content).catch(() => {});
    showSuccess("Successfully copied.");
  };
  return (
    <Show when={chat().content !== ""}>
      <TooltipButton tooltip="Copy Markdown" class="size-7" onClick={copy}>
        <Copy />
      </TooltipButton>
    </Show>
  );
}
