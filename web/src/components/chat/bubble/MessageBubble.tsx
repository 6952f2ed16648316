// One row of the conversation: a prompt, an answer or a system prompt, laid out by its role.
import LoaderCircle from "lucide-solid/icons/loader-circle";
import TriangleAlert from "lucide-solid/icons/triangle-exclamation-point";
import { Match, Show, Switch } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { cx } from "~/lib/utils";
import { useSessionMode } from "~/stores/sessionMode";
import { BubbleFooter } from "./BubbleFooter";
import { useBubbleState } from "./bubbleState";
import { ChatEditForm } from "./ChatEditForm";
import { ChatImages } from "./ChatImages";
import { useChatRow } from "./chatRow";
import { MessageContent } from "./MessageContent";
import { SystemPromptBubble } from "./SystemPromptBubble";
import { ThoughtsPanel } from "./ThoughtsPanel";
import { VersionSwitcher } from "./VersionSwitcher";

export function MessageBubble(props: { highlighted?: boolean; activeHighlight?: boolean; sample?: boolean }) {
  const chat = useChatRow();
  const mode = useSessionMode();
  const bubbles = useBubbleState();
  const editing = () => bubbles.editText(mode, chat().id) !== undefined;
  const highlight = () =>
    cx(props.highlighted && "bg-yellow-300/15", props.activeHighlight && "ring-1 ring-yellow-400");
  return (
    <div data-chat-id={props.sample ? undefined : chat().id} class={cx("rounded-lg px-2 py-3", highlight())}>
      <Switch>
        <Match when={chat().role === "user"}>
          <div class="flex items-start justify-end gap-2">
            {/* While it is edited, the prompt takes the column's greatest width. */}
            <div class={cx("flex min-w-0 max-w-[85%] flex-col items-end gap-1", editing() && "w-full")}>
              <span class="text-xs font-medium text-muted-foreground">You</span>
              <Show when={(chat().imageCount ?? 0) > 0}>
                <ChatImages chatId={chat().id} />
              </Show>
              <Show when={editing()} fallback={<MessageContent />}>
                <ChatEditForm />
              </Show>
              <VersionSwitcher />
              <BubbleFooter />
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
              <Show when={chat().failure}>{(failure) => <FailureNote error={failure()} class="py-2" />}</Show>
              <VersionSwitcher />
              <BubbleFooter />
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
