// Stand-in for MarkdownBlock until the Markdown renderer lands: the text as plain text.
import { cn } from "~/lib/utils";

export function MarkdownBlock(props: { text?: string; class?: string }) {
  return <div class={cn("markdown-block whitespace-pre-wrap break-words", props.class)}>{props.text ?? ""}</div>;
}
