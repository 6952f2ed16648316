// Markdown text as DOM: GitHub-flavoured, math typeset, raw HTML shown as text, code in CodeBlocks.
import "./markdown.css";
import { createEffect, createSignal, lazy, onCleanup, Suspense, type Setter } from "solid-js";
import { render } from "solid-js/web";
import { cn } from "~/lib/utils";
import { devOption } from "~/stores/devMode";
import { MarkdownBlocks, type HastNodes } from "./blocks";
import { patchChildren, type CodeBlockSpec, type PatchHooks } from "./hastDom";

const CodeBlock = lazy(() => import("./CodeBlock"));

/** Characters of new text painted per frame at most. */
const STEP = 6000;

interface MarkdownBlockProps {
  text?: string | null;
  class?: string;
  /** Keys the parsed blocks in the shared cache (a chat id and what of the chat is shown). */
  cacheKey?: string;
  /** The text is still growing: renders follow animation frames and the last block stays open. */
  streaming?: boolean;
  /** Line breaks are shown as breaks (a prompt as the user typed it). */
  breaks?: boolean;
}

export function MarkdownBlock(props: MarkdownBlockProps) {
  let root!: HTMLDivElement;
  const hosts = new Map<Element, { set: Setter<CodeBlockSpec>; dispose: () => void }>();

  const hooks: PatchHooks = {
    isCodeBlock: (node) => hosts.has(node as Element),
    createCodeBlock(spec) {
      const host = document.createElement("div");
      host.className = "code-block-host";
      const [current, set] = createSignal(spec);
      const dispose = render(
        () => (
          <Suspense fallback={<pre class="overflow-x-auto rounded-lg bg-muted px-3 py-2 text-sm">{current().code}</pre>}>
            <CodeBlock
              code={current().code}
              lang={current().lang}
              open={current().open}
              collapsible
              stickyToolbar
              stickyOffset={-10}
            />
          </Suspense>
        ),
        host,
      );
      hosts.set(host, { set, dispose });
      return host;
    },
    updateCodeBlock(host, spec) {
      hosts
        .get(host)
        ?.set((prev) => (prev.code === spec.code && prev.lang === spec.lang && prev.open === spec.open ? prev : spec));
    },
  };

  const blocks = new MarkdownBlocks();
  let frame: number | undefined;

  const paint = (text: string | null | undefined, streaming: boolean) => {
    let nodes: HastNodes = [];
    if (text) {
      try {
        nodes = blocks.render(text, { cacheKey: props.cacheKey, streaming, breaks: props.breaks });
      } catch {
        nodes = [{ type: "element", tagName: "p", properties: {}, children: [{ type: "text", value: text }] }];
      }
    }
    patchChildren(root, nodes, "html", hooks);
    for (const [host, h] of hosts) {
      if (!root.contains(host)) {
        h.dispose();
        hosts.delete(host);
      }
    }
  };

  /** What to paint next on the way to `text`: a long way is gone in steps of about STEP characters. */
  let painted = "";
  const nextStep = (text: string): string => {
    if (text.length - painted.length <= STEP || !text.startsWith(painted)) return text;
    const cut = text.lastIndexOf("\n", painted.length + STEP);
    return text.slice(0, cut > painted.length ? cut + 1 : painted.length + STEP);
  };

  createEffect(() => {
    const text = props.text ?? "";
    const streaming = !!props.streaming;
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
    const run = () => {
      frame = undefined;
      const next = nextStep(text);
      paint(next, streaming || next !== text);
      painted = next;
      if (next !== text) frame = requestAnimationFrame(run);
    };
    // A growing text is painted at most once per frame, with its newest value; a long piece of
    // text is painted over several frames, so that no frame waits for all of it.
    if (streaming) frame = requestAnimationFrame(run);
    else run();
  });

  onCleanup(() => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    for (const h of hosts.values()) h.dispose();
    hosts.clear();
  });

  return <div ref={root} class={cn("markdown-block", devOption("rerenderFlash") && "__dev-flash", props.class)} />;
}

export default MarkdownBlock;
