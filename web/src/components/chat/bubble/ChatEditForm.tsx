// Edits a prompt and sends it again as a new version.
import ArrowUp from "lucide-solid/icons/arrow-up";
import X from "lucide-solid/icons/x";
import { useChatHistory, useSessions } from "~/stores/app";
import { editSendable } from "~/stores/chatHistory";
import { useSessionMode } from "~/stores/sessionMode";
import { fitToContent } from "../autosize";
import { TooltipButton } from "../controls";
import { useBubbleState } from "./bubbleState";
import { useChatRow } from "./chatRow";

export function ChatEditForm() {
  const { resolveModel } = useSessions();
  const { chatBusy, editAndResubmit } = useChatHistory();
  const chat = useChatRow();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const text = () => bubbles.editText(mode, chat().id) ?? "";
  // Unchanged, blank in mode "normal", or another call is changing the branch.
  const refused = () => text() === chat().content || !editSendable(text(), mode) || chatBusy(mode);
  const submit = () => {
    const model = resolveModel(mode);
    const id = chat().id;
    if (!model || refused()) return;
    editAndResubmit({ text: text() }, id, model, mode, () => bubbles.closeEdit(mode, id)).catch(() => {});
  };
  return (
    <div class="flex w-full flex-col gap-2 rounded-2xl border p-2" data-part="edit-form">
      <textarea
        ref={(el) => {
          // Sized to the text once it is in place; it grows as it is edited, up to its greatest height.
          setTimeout(() => fitToContent(el));
          if (bubbles.takeEditFocus(chat().id)) setTimeout(() => el.focus());
        }}
        class="max-h-96 min-h-20 w-full resize-none bg-transparent p-2 text-sm outline-none"
        value={text()}
        onInput={(e) => {
          bubbles.setEditText(mode, chat().id, e.currentTarget.value);
          fitToContent(e.currentTarget);
        }}
      />
      <div class="flex justify-end gap-2">
        <TooltipButton
          tooltip="Cancel"
          variant="outline"
          class="rounded-full"
          onClick={() => bubbles.closeEdit(mode, chat().id)}
        >
          <X />
        </TooltipButton>
        <TooltipButton tooltip="Submit" variant="default" class="rounded-full" disabled={refused()} onClick={submit}>
          <ArrowUp />
        </TooltipButton>
      </div>
    </div>
  );
}
