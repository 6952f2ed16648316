// The Markdown renderer in a chunk of its own: a screen that shows no formatted text yet (the
// sessions screen at start-up) does not wait for the parser, the typesetter and their tables.
import { createSignal, Show, type ComponentProps } from "solid-js";
import { settleWithin } from "~/lib/settle";
import type {
  followStream as FollowStream,
  formatFirst as FormatFirst,
  MarkdownBlock as Renderer,
  prerender as Prerender,
  ShownText,
} from "./MarkdownBlock";

export type { ShownText };

type RendererModule = {
  MarkdownBlock: typeof Renderer;
  prerender?: typeof Prerender;
  formatFirst?: typeof FormatFirst;
  followStream?: typeof FollowStream;
};

/** A MarkdownBlock that shows its text as plain text until `load` has given the renderer. */
export function lazyMarkdown(load: () => Promise<RendererModule>) {
  const [renderer, setRenderer] = createSignal<typeof Renderer>();
  let loaded: RendererModule | undefined;
  let loading: Promise<void> | undefined;

  /**
   * Starts loading the renderer, once; resolves when it is there, or not, as it went. A failed load
   * is tried again by the next text shown.
   */
  const preload = (): Promise<void> => {
    loading ??= load().then(
      (m) => {
        loaded = m;
        setRenderer(() => m.MarkdownBlock);
      },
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
  /** Formats a finished text ahead of its block (see `prerender`); nothing until the renderer is there. */
  const prerender = (text: string, cacheKey: string, breaks = false): boolean =>
    loaded?.prerender?.(text, cacheKey, breaks) ?? false;
  /**
   * Formats finished texts ahead of their blocks (see `formatFirst`), the renderer loaded first when
   * it is not there yet; resolves after `ms` at the latest.
   */
  const formatFirst = (first: readonly ShownText[], then: readonly ShownText[], ms: number): Promise<void> => {
    const until = performance.now() + ms;
    const format = () => loaded?.formatFirst?.(first, then, Math.max(0, until - performance.now()));
    return settleWithin(preload().then(format), ms);
  };
  /** An answer's text as it streams (see `followStream`); dropped until the renderer is there. */
  const follow = (cacheKey: string, text: string, streaming: boolean): void =>
    loaded?.followStream?.(cacheKey, text, streaming);
  return { MarkdownBlock, preload, prerender, formatFirst, follow };
}

const shared = lazyMarkdown(() => import("./MarkdownBlock"));

/** MarkdownBlock, shown as plain text until its chunk has loaded. */
export const MarkdownBlock = shared.MarkdownBlock;
export const preloadMarkdown = shared.preload;
export const prerenderMarkdown = shared.prerender;
export const formatMarkdownFirst = shared.formatFirst;
export const followMarkdownStream = shared.follow;

// Loaded once the first screen has painted: formatted text that comes later does not wait, and
// what shows at start-up waits only for the chunk, not for its turn after the screen.
if (typeof requestAnimationFrame === "function")
  requestAnimationFrame(() => setTimeout(() => void preloadMarkdown(), 0));
