// The text of a chat; a selection in an answer can be quoted into the prompt.
import { createSignal, Show } from "solid-js";
import { MarkdownBlock } from "~/components/markdown/LazyMarkdown";
import { showSuccess } from "~/components/ui/toast";
import { cx } from "~/lib/utils";
import { usePromptDraft } from "~/stores/promptDraft";
import { fitToContent } from "../autosize";
import { contentBreaks, contentCacheKey, inFlight, isAnswer, useChatRow } from "./chatRow";
import { FollowUpMenu } from "./FollowUpMenu";
import { selectedText } from "./selectionText";

/** Runs once the current task has finished: the prompt field, sized to its text, caret at the end. */
function focusPromptField(): void {
  setTimeout(() => {
    const field = document.querySelector<HTMLTextAreaElement>('textarea[name="prompt"]');
    if (!field) return;
    fitToContent(field);
    field.focus();
    const end = field.value.length;
    field.setSelectionRange(end, end);
  });
}

export function MessageContent() {
  const chat = useChatRow();
  const draft = usePromptDraft();
  const [captured, setCaptured] = createSignal<string>();
  const [menuAt, setMenuAt] = createSignal<{ x: number; y: number }>();
  let content!: HTMLDivElement;

  const capture = () => {
    if (!isAnswer(chat())) return;
    const selection = document.getSelection();
    const inside =
      selection &&
      !selection.isCollapsed &&
      selection.anchorNode &&
      selection.focusNode &&
      content.contains(selection.anchorNode) &&
      content.contains(selection.focusNode);
    // The selection's text is read once, and only for a selection inside this content.
    const text = inside ? selectedText(selection!, content) : "";
    setCaptured(text.trim() ? text : undefined);
  };

  const closeMenu = () => {
    setMenuAt(undefined);
    setCaptured(undefined);
    document.getSelection()?.removeAllRanges();
  };

  const onContextMenu = (e: MouseEvent) => {
    if (captured() === undefined) return;
    e.preventDefault();
    setMenuAt({ x: e.clientX, y: e.clientY });
  };

  const quote = () => {
    const text = captured();
    if (text === undefined) return;
    draft.addQuoteToDraft(text);
    showSuccess("Quoted text added to prompt.");
    focusPromptField();
    closeMenu();
  };

  return (
    <Show when={chat().content !== "" || chat().status !== "sent"}>
      <div
        ref={content}
        data-part="content"
        class={cx(
          "min-w-0 max-w-full",
          chat().role === "user" && "rounded-2xl bg-secondary px-4 py-2 text-secondary-foreground",
          isAnswer(chat()) && inFlight(chat()) && "assistant-streaming-bubble",
        )}
        onMouseUp={capture}
        onKeyUp={capture}
        onContextMenu={onContextMenu}
      >
        <MarkdownBlock
          text={chat().content}
          cacheKey={contentCacheKey(chat())}
          streaming={isAnswer(chat()) && inFlight(chat())}
          breaks={contentBreaks(chat())}
        />
        <Show when={isAnswer(chat()) && chat().status === "sending"}>
          <span class="streaming-caret" aria-hidden="true" />
        </Show>
        <Show when={isAnswer(chat()) && chat().status === "preparing"}>
          <div
            class="indeterminate-progress mt-2 h-1 w-full max-w-md overflow-hidden rounded bg-muted"
            role="progressbar"
          />
        </Show>
      </div>
      <Show when={menuAt()}>{(at) => <FollowUpMenu x={at().x} y={at().y} onChoose={quote} onClose={closeMenu} />}</Show>
    </Show>
  );
}
