// A system chat: a closed box that shows the prompt when opened.
import { Collapsible } from "@kobalte/core/collapsible";
import ChevronDown from "lucide-solid/icons/chevron-down";
import { MarkdownBlock } from "~/components/markdown/LazyMarkdown";
import { contentBreaks, contentCacheKey, useChatRow } from "./chatRow";

export function SystemPromptBubble() {
  const chat = useChatRow();
  return (
    <Collapsible class="rounded-lg bg-muted text-muted-foreground" data-part="system-prompt">
      <Collapsible.Trigger class="group flex w-full items-center gap-1 px-3 py-2 text-sm font-medium">
        System prompt
        <ChevronDown class="size-4 transition-transform group-data-[expanded]:rotate-180" />
      </Collapsible.Trigger>
      <Collapsible.Content class="px-3 pb-3">
        <MarkdownBlock text={chat().content} cacheKey={contentCacheKey(chat())} breaks={contentBreaks(chat())} />
      </Collapsible.Content>
    </Collapsible>
  );
}
