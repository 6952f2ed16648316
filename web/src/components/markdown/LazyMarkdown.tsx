// The Markdown renderer in a chunk of its own: a screen that shows no formatted text yet (the
// sessions screen at start-up) does not wait for the parser, the typesetter and their tables.
import { lazy, Suspense, type ComponentProps } from "solid-js";
import type { MarkdownBlock as Renderer } from "./MarkdownBlock";

const load = () => import("./MarkdownBlock");
const Lazy = lazy(load);

/** Starts loading the renderer; the first formatted text then does not wait for it. */
export function preloadMarkdown(): void {
  void load().catch(() => {});
}

// Loaded once the first screen has painted: formatted text that comes later does not wait, and
// what shows at start-up waits only for the chunk, not for its turn after the screen.
if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(preloadMarkdown, 0));

/** MarkdownBlock, shown as plain text until its chunk has loaded. */
export function MarkdownBlock(props: ComponentProps<typeof Renderer>) {
  return (
    <Suspense fallback={<div class="markdown-block whitespace-pre-wrap">{props.text}</div>}>
      <Lazy {...props} />
    </Suspense>
  );
}
