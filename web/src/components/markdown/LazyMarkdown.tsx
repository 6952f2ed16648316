// The Markdown renderer in a chunk of its own: a screen that shows no formatted text yet (the
// sessions screen at start-up) does not wait for the parser, the typesetter and their tables.
import { createSignal, Show, type ComponentProps } from "solid-js";
import type { MarkdownBlock as Renderer } from "./MarkdownBlock";

type RendererModule = { MarkdownBlock: typeof Renderer };

/** A MarkdownBlock that shows its text as plain text until `load` has given the renderer. */
export function lazyMarkdown(load: () => Promise<RendererModule>) {
  const [renderer, setRenderer] = createSignal<typeof Renderer>();
  let loading: Promise<void> | undefined;

  /**
   * Starts loading the renderer, once; resolves when it is there, or not, as it went. A failed load
   * is tried again by the next text shown.
   */
  const preload = (): Promise<void> => {
    loading ??= load().then(
      (m) => void setRenderer(() => m.MarkdownBlock),
      () => {
        loading = undefined;
      },
    );
    return loading;
  };

  const MarkdownBlock = (props: ComponentProps<typeof Renderer>) => {
    void preload();
    return (
      <Show when={renderer()} fallback={<div class="markdown-block whitespace-pre-wrap">{props.text}</div>}>
        {(render) => {
          const Loaded = render();
          return <Loaded {...props} />;
        }}
      </Show>
    );
  };
  return { MarkdownBlock, preload };
}

const shared = lazyMarkdown(() => import("./MarkdownBlock"));

/** MarkdownBlock, shown as plain text until its chunk has loaded. */
export const MarkdownBlock = shared.MarkdownBlock;
export const preloadMarkdown = shared.preload;

// Loaded once the first screen has painted: formatted text that comes later does not wait, and
// what shows at start-up waits only for the chunk, not for its turn after the screen.
if (typeof requestAnimationFrame === "function")
  requestAnimationFrame(() => setTimeout(() => void preloadMarkdown(), 0));
