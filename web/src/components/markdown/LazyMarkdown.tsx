// The Markdown renderer in a chunk of its own: a screen that shows no formatted text yet (the
// sessions screen at start-up) does not wait for the parser, the typesetter and their tables.
import { createSignal, Show, type ComponentProps } from "solid-js";
import type { MarkdownBlock as Renderer } from "./MarkdownBlock";

const [renderer, setRenderer] = createSignal<typeof Renderer>();
let loading: Promise<void> | undefined;

/** Starts loading the renderer, once; a failed load is tried again by the next text shown. */
export function preloadMarkdown(): void {
  loading ??= import("./MarkdownBlock").then(
    (m) => void setRenderer(() => m.MarkdownBlock),
    () => {
      loading = undefined;
    },
  );
}

// Loaded once the first screen has painted: formatted text that comes later does not wait, and
// what shows at start-up waits only for the chunk, not for its turn after the screen.
if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(preloadMarkdown, 0));

/** MarkdownBlock, shown as plain text until its chunk has loaded. */
export function MarkdownBlock(props: ComponentProps<typeof Renderer>) {
  preloadMarkdown();
  return (
    <Show when={renderer()} fallback={<div class="markdown-block whitespace-pre-wrap">{props.text}</div>}>
      {(render) => {
        const Loaded = render();
        return <Loaded {...props} />;
      }}
    </Show>
  );
}
