// One row of the conversation: a prompt, an answer or a system prompt, with its actions.
import { Collapsible } from "@kobalte/core/collapsible";
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import ArrowUp from "lucide-solid/icons/arrow-up";
import ChevronDown from "lucide-solid/icons/chevron-down";
import ChevronLeft from "lucide-solid/icons/chevron-left";
import ChevronRight from "lucide-solid/icons/chevron-right";
import Copy from "lucide-solid/icons/copy";
import LoaderCircle from "lucide-solid/icons/loader-circle";
import Pencil from "lucide-solid/icons/pencil";
import RefreshCw from "lucide-solid/icons/refresh-cw";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import X from "lucide-solid/icons/x";
import {
  createContext,
  createSignal,
  For,
  Match,
  onCleanup,
  Show,
  Switch,
  useContext,
  type Accessor,
  type JSX,
} from "solid-js";
import { Portal } from "solid-js/web";
import { Loader } from "~/components/Loader";
import { showSuccess } from "~/components/ui/toast";
import { createBoxedLoad, loadError, loadedValue } from "~/lib/boxedLoad";
import { invoke } from "~/lib/ipc";
import { cn } from "~/lib/utils";
import { applyBranchSwitch, editAndResubmit, regenerateChat, type Chat } from "~/stores/chatHistory";
import { addQuoteToDraft, dataUrl } from "~/stores/promptDraft";
import { useSessionMode } from "~/stores/sessionMode";
import { resolveModel } from "~/stores/sessions";
import { fitToContent } from "./autosize";
import { BrokenImage, TooltipButton } from "./controls";
import { statsLine, thoughtForText } from "./format";
import { copyText } from "~/components/copyText";
import { MarkdownBlock } from "~/components/markdown/MarkdownBlock";

/** The chat of the row, for every part of a bubble. */
export const ChatRowContext = createContext<Accessor<Chat>>();

export function useChatRow(): Accessor<Chat> {
  const chat = useContext(ChatRowContext);
  if (!chat) throw new Error("a bubble part outside its row");
  return chat;
}

const isAnswer = (chat: Chat) => chat.role === "assistant";
const inFlight = (chat: Chat) => chat.status === "preparing" || chat.status === "sending";

export function MessageBubble(props: { highlighted?: boolean; activeHighlight?: boolean }) {
  const chat = useChatRow();
  const [editing, setEditing] = createSignal(false);
  const highlight = () =>
    cn(props.highlighted && "bg-yellow-300/15", props.activeHighlight && "ring-1 ring-yellow-400");
  return (
    <div data-chat-id={chat().id} class={cn("rounded-lg px-2 py-3", highlight())}>
      <Switch>
        <Match when={chat().role === "user"}>
          <div class="flex items-start justify-end gap-2">
            <div class="flex min-w-0 max-w-[85%] flex-col items-end gap-1">
              <span class="text-xs font-medium text-muted-foreground">You</span>
              <Show when={(chat().imageCount ?? 0) > 0}>
                <ChatImages chatId={chat().id} />
              </Show>
              <Show when={editing()} fallback={<MessageContent />}>
                <ChatEditForm initialText={chat().content} onCancel={() => setEditing(false)} onDone={() => setEditing(false)} />
              </Show>
              <VersionSwitcher />
              <BubbleFooter editing={editing()} onEdit={() => setEditing(true)} />
            </div>
            <div class="w-4 pt-6">
              <Switch>
                <Match when={chat().status === "sending"}>
                  <LoaderCircle class="size-4 animate-spin text-muted-foreground" aria-label="Sending" />
                </Match>
                <Match when={chat().status === "not sent"}>
                  <TriangleAlert class="size-4 text-yellow-500" aria-label="Not sent" />
                </Match>
              </Switch>
            </div>
          </div>
        </Match>
        <Match when={chat().role === "assistant"}>
          <div class="flex items-start gap-3">
            <div class="flex size-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-white">
              <img src="/ollama.svg" alt="Ollama" class="size-6" />
            </div>
            <div class="flex min-w-0 flex-1 flex-col gap-1">
              <span class="text-xs font-medium text-muted-foreground" data-part="model">
                {chat().model ?? ""}
              </span>
              <Show when={(chat().imageCount ?? 0) > 0}>
                <ChatImages chatId={chat().id} />
              </Show>
              <ThoughtsPanel />
              <MessageContent />
              <VersionSwitcher />
              <BubbleFooter editing={false} />
            </div>
          </div>
        </Match>
        <Match when={chat().role === "system"}>
          <SystemPromptBubble />
        </Match>
      </Switch>
    </div>
  );
}

/** The prompt images stored for a chat, as thumbnails; a failed load stays in their box. */
export function ChatImages(props: { chatId: number }) {
  const images = createBoxedLoad(
    () => props.chatId,
    (chatId) => invoke<{ mime: string | null; base64: string; origin: string | null }[]>("get_images_by_chat_id", { chatId }),
  );
  return (
    <Switch>
      <Match when={images().state === "loading"}>
        <div class="size-40 animate-pulse rounded-md bg-muted" data-part="images-placeholder" />
      </Match>
      <Match when={images().state === "failed"}>
        <BrokenImage class="size-40" error={loadError(images()) ?? ""} />
      </Match>
      <Match when={loadedValue(images())}>
        {(list) => (
          <div class="flex max-w-full gap-2 overflow-x-auto" data-part="images">
            <For each={list()}>
              {(image) => (
                <div class="min-w-40 shrink-0 rounded-md border p-1">
                  <img
                    class="max-h-40"
                    src={dataUrl(image.mime, image.base64)}
                    alt="N/A"
                    title={image.origin ?? undefined}
                  />
                </div>
              )}
            </For>
          </div>
        )}
      </Match>
    </Switch>
  );
}

/** The thinking text of an answer, closed at first. */
export function ThoughtsPanel() {
  const chat = useChatRow();
  const [open, setOpen] = createSignal(false);
  const thinkingNow = () => chat().thinking === true && chat().status === "sending";
  return (
    <Show when={chat().thoughts?.trim()}>
      <div class="rounded-md border bg-muted/50 text-sm" data-part="thoughts">
        <div class="sticky top-0 flex items-center justify-between gap-2 px-3 py-1.5">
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
            onClick={() => setOpen((o) => !o)}
          >
            {open() ? "Collapse" : "Expand"}
            <ChevronDown class={cn("size-3 transition-transform", open() && "rotate-180")} />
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

/** The text of a chat; an answer's selected text can be quoted into the prompt. */
export function MessageContent() {
  const chat = useChatRow();
  const [captured, setCaptured] = createSignal<string>();
  const [menuAt, setMenuAt] = createSignal<{ x: number; y: number }>();
  let content!: HTMLDivElement;

  const capture = () => {
    if (!isAnswer(chat())) return;
    const selection = document.getSelection();
    const text = selection?.toString().trim() ?? "";
    const inside =
      selection &&
      !selection.isCollapsed &&
      selection.anchorNode &&
      selection.focusNode &&
      content.contains(selection.anchorNode) &&
      content.contains(selection.focusNode);
    setCaptured(inside && text ? selection!.toString() : undefined);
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
    addQuoteToDraft(text);
    showSuccess("Quoted text added to prompt.");
    focusPromptField();
    closeMenu();
  };

  return (
    <Show when={chat().content !== "" || chat().status !== "sent"}>
      <div
        ref={content}
        data-part="content"
        class={cn(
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
          cacheKey={String(chat().id)}
          streaming={isAnswer(chat()) && inFlight(chat())}
          breaks={chat().role === "user"}
        />
        <Show when={isAnswer(chat()) && chat().status === "sending"}>
          <span class="streaming-caret" aria-hidden="true" />
        </Show>
        <Show when={isAnswer(chat()) && chat().status === "preparing"}>
          <div class="indeterminate-progress mt-2 h-1 w-full max-w-md overflow-hidden rounded bg-muted" role="progressbar" />
        </Show>
      </div>
      <Show when={menuAt()}>
        {(at) => <FollowUpMenu x={at().x} y={at().y} onChoose={quote} onClose={closeMenu} />}
      </Show>
    </Show>
  );
}

/** The interface's own context menu over a selection in an answer. */
function FollowUpMenu(props: { x: number; y: number; onChoose: () => void; onClose: () => void }) {
  let menu!: HTMLDivElement;
  const onPointerDown = (e: PointerEvent) => {
    if (!menu.contains(e.target as Node)) props.onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") props.onClose();
  };
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", props.onClose);
  onCleanup(() => {
    document.removeEventListener("pointerdown", onPointerDown, true);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("blur", props.onClose);
  });
  return (
    <Portal>
      <div
        ref={menu}
        role="menu"
        class="fixed z-50 min-w-40 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md"
        style={{ left: `${props.x}px`, top: `${props.y}px` }}
      >
        <button
          type="button"
          role="menuitem"
          class="w-full rounded-sm px-2 py-1.5 text-left hover:bg-accent"
          onClick={() => props.onChoose()}
        >
          Add follow-up
        </button>
      </div>
    </Portal>
  );
}

/** Edits a prompt and sends it again as a new version. */
export function ChatEditForm(props: { initialText: string; onCancel: () => void; onDone: () => void }) {
  const chat = useChatRow();
  const mode = useSessionMode();
  const [text, setText] = createSignal(props.initialText);
  const submit = () => {
    const model = resolveModel(mode);
    const id = chat().id;
    if (!model || id === undefined) return;
    editAndResubmit({ text: text() }, id, model, mode, props.onDone).catch(() => {});
  };
  return (
    <div class="flex w-full flex-col gap-2 rounded-2xl border p-2" data-part="edit-form">
      <textarea
        ref={(el) => setTimeout(() => el.focus())}
        class="min-h-20 w-full resize-none bg-transparent p-2 text-sm outline-none"
        value={text()}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      <div class="flex justify-end gap-2">
        <TooltipButton tooltip="Cancel" variant="outline" class="rounded-full" onClick={props.onCancel}>
          <X />
        </TooltipButton>
        <TooltipButton
          tooltip="Submit"
          variant="default"
          class="rounded-full"
          disabled={text() === chat().content}
          onClick={submit}
        >
          <ArrowUp />
        </TooltipButton>
      </div>
    </div>
  );
}

/** "i / n" with buttons to the neighbouring versions. */
export function VersionSwitcher() {
  const chat = useChatRow();
  const mode = useSessionMode();
  const [busy, setBusy] = createSignal(false);
  const versions = () => chat().versions ?? [];
  const position = () => versions().indexOf(chat().id) + 1;
  const go = async (delta: number) => {
    if (busy()) return;
    const target = versions()[position() - 1 + delta];
    if (target === undefined) return;
    setBusy(true);
    try {
      await applyBranchSwitch(target, mode);
    } catch {
      // The branch stays as it was.
    } finally {
      setBusy(false);
    }
  };
  const arrow = (delta: number, disabled: boolean, label: string, icon: JSX.Element) => (
    <Show when={position() > 0}>
      <button
        type="button"
        aria-label={label}
        disabled={disabled}
        class={cn("rounded p-0.5 hover:bg-accent", disabled && "invisible")}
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
        <Show when={!busy()} fallback={<LoaderCircle class="size-3 animate-spin" aria-label="Switching" />}>
          <span>
            {position()} / {versions().length}
          </span>
        </Show>
        {arrow(1, position() >= versions().length, "Next version", <ChevronRight class="size-4" />)}
      </div>
    </Show>
  );
}

const STATUS_TEXT: Partial<Record<Chat["status"], string>> = {
  preparing: "initializing",
  sending: "generating",
  "not sent": "not completed",
};

export function StatusLabel() {
  const chat = useChatRow();
  return <span class="font-light uppercase" data-part="status">{STATUS_TEXT[chat().status]}</span>;
}

export function StatsLine() {
  const chat = useChatRow();
  return (
    <Show when={statsLine(chat())}>
      {(text) => <span data-part="stats">{text()}</span>}
    </Show>
  );
}

function CopyMarkdown() {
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

/** Regenerates an answer, offering a choice of model when two candidates differ. */
export function RegenerateControl() {
  const chat = useChatRow();
  const mode = useSessionMode();
  const candidates = () => {
    const list: string[] = [];
    for (const m of [chat().model, resolveModel(mode)]) if (m && !list.includes(m)) list.push(m);
    return list;
  };
  const run = (model?: string) => void regenerateChat(chat().id, mode, model).catch(() => {});
  return (
    <Show
      when={candidates().length === 2}
      fallback={
        <TooltipButton tooltip="Regenerate" class="size-7" onClick={() => run()}>
          <RefreshCw />
        </TooltipButton>
      }
    >
      <DropdownMenu>
        <DropdownMenu.Trigger
          as={(p: object) => (
            <TooltipButton tooltip="Regenerate" class="size-7" {...p}>
              <RefreshCw />
            </TooltipButton>
          )}
        />
        <DropdownMenu.Portal>
          <DropdownMenu.Content class="z-50 min-w-40 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <For each={candidates()}>
              {(model) => (
                <DropdownMenu.Item
                  class="cursor-default rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
                  onSelect={() => run(model)}
                >
                  Use {model}
                </DropdownMenu.Item>
              )}
            </For>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu>
    </Show>
  );
}

/** The row of small items under a bubble. */
export function BubbleFooter(props: { editing: boolean; onEdit?: () => void }) {
  const chat = useChatRow();
  const settled = () => chat().status === "sent" || chat().status === "not sent";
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
        {(date) => <span data-part="date">{date().toLocaleString()}</span>}
      </Show>
      <Show when={isAnswer(chat()) && chat().status === "sent"}>
        <StatsLine />
      </Show>
      <Show when={chat().role === "user" && settled() && !props.editing}>
        <CopyMarkdown />
        <TooltipButton tooltip="Edit" class="size-7" onClick={() => props.onEdit?.()}>
          <Pencil />
        </TooltipButton>
      </Show>
    </div>
  );
}

/** A system chat: a closed box that shows the prompt when opened. */
export function SystemPromptBubble() {
  const chat = useChatRow();
  return (
    <Collapsible class="rounded-lg bg-muted text-muted-foreground" data-part="system-prompt">
      <Collapsible.Trigger class="group flex w-full items-center gap-1 px-3 py-2 text-sm font-medium">
        System prompt
        <ChevronDown class="size-4 transition-transform group-data-[expanded]:rotate-180" />
      </Collapsible.Trigger>
      <Collapsible.Content class="px-3 pb-3">
        <MarkdownBlock text={chat().content} cacheKey={String(chat().id)} />
      </Collapsible.Content>
    </Collapsible>
  );
}
