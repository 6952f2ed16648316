// Markdown text as DOM: GitHub-flavoured, math typeset, raw HTML shown as text, code in CodeBlocks.
import "./markdown.css";
import { createEffect, createSignal, lazy, onCleanup, Suspense, type Setter } from "solid-js";
import { render } from "solid-js/web";
import { cn } from "~/lib/utils";
import { devOption } from "~/stores/devMode";
import { MarkdownBlocks, warmUp, type HastNodes } from "./blocks";
import { patchChildren, type CodeBlockSpec, type PatchHooks } from "./hastDom";

const loadCodeBlock = () => import("./CodeBlock");
const CodeBlock = lazy(loadCodeBlock);

/** Delay after start-up before the code blocks' chunk and the highlighter are made ready. */
const PREPARE_DELAY_MS = 1500;

// Made ready ahead, the first answer does not wait for the first use of the parser and the
// typesetter, nor its first code block for their chunk, the highlighter and its WebAssembly engine.
if (import.meta.env.PROD) {
  setTimeout(() => {
    const layouts: HastNodes[] = [];
    const step = warmUp((nodes) => layouts.push(nodes));
    // One step a frame, each right after it: typing and scrolling meanwhile keep their frames.
    const next = () => requestAnimationFrame(() => setTimeout(run, 0));
    const run = () => {
      if (step()) return next();
      // Then the sample laid out, a piece a frame, off screen: the first layout of typeset math
      // (its fonts, its layout code) is not the first answer's.
      const piece = layouts.shift();
      if (piece) {
        layOutOffScreen(piece);
        return next();
      }
      void loadCodeBlock().then(
        (m) => m.prepareHighlighter(),
        () => {},
      );
    };
    run();
  }, PREPARE_DELAY_MS);
}

const NO_CODE_BLOCKS: PatchHooks = {
  isCodeBlock: () => false,
  createCodeBlock: () => document.createElement("pre"),
  updateCodeBlock: () => {},
};

/** Lays rendered Markdown out once where nobody sees it, and takes it away at the next frame. */
function layOutOffScreen(nodes: HastNodes): void {
  const el = document.createElement("div");
  el.className = "markdown-block";
  el.setAttribute("aria-hidden", "true");
  el.style.cssText = "position:fixed;left:-10000px;top:0;width:40rem;pointer-events:none";
  patchChildren(el, nodes, "html", NO_CODE_BLOCKS);
  document.body.appendChild(el);
  void el.offsetHeight;
  requestAnimationFrame(() => el.remove());
}

/** Characters of new text formatted per frame: as many as fit in FRAME_BUDGET_MS, within these bounds. */
const MIN_STEP = 500;
const MAX_STEP = 6000;
const FRAME_BUDGET_MS = 12;
/** Learnt from the steps painted so far, by any block; small at first, while the formatting warms up. */
let step = 1000;

function learnStep(chars: number, ms: number): void {
  if (chars < MIN_STEP) return;
  const fits = ms > 0 ? (chars * FRAME_BUDGET_MS) / ms : MAX_STEP;
  step = Math.round(Math.min(MAX_STEP, Math.max(MIN_STEP, (step + fits) / 2)));
}

/**
 * While a text streams, its open block is parsed again at most this often; text that arrives in
 * between and stays on the last line is added to that line as it is.
 */
const REPARSE_MS = 100;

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

/** Characters of unformatted text per paragraph, about. */
const PENDING_PIECE = 2048;

/**
 * Text that has arrived but is not formatted yet, shown as it is. Its paragraphs end at the first
 * line break after each multiple of PENDING_PIECE characters of the whole text: as the text grows
 * and the formatting catches up, a paragraph stays as it was, and is not laid out again, until the
 * formatting reaches it.
 */
function createPendingText() {
  const el = document.createElement("div");
  el.className = "markdown-pending";
  let shown = new Map<number, HTMLParagraphElement>();
  const clear = () => {
    el.remove();
    el.replaceChildren();
    shown = new Map();
  };
  /** Shows `text` from `from` on as the last child of `parent`. */
  const show = (parent: Element, text: string, from: number) => {
    if (from >= text.length) return clear();
    const pieces: { key: number; value: string }[] = [];
    for (let at = from; at < text.length;) {
      const key = Math.floor(at / PENDING_PIECE);
      const cut = text.indexOf("\n", (key + 1) * PENDING_PIECE);
      const to = cut < 0 ? text.length : cut + 1;
      pieces.push({ key, value: text.slice(at, to) });
      at = to;
    }
    const next = new Map<number, HTMLParagraphElement>();
    for (const { key } of pieces) {
      const p = shown.get(key);
      if (p) next.set(key, p);
    }
    for (const [key, p] of shown) if (!next.has(key)) p.remove();
    let previous: HTMLParagraphElement | null = null;
    for (const { key, value } of pieces) {
      let p = next.get(key);
      if (!p) {
        p = document.createElement("p");
        p.append(document.createTextNode(""));
        next.set(key, p);
      }
      const node = p.firstChild as Text;
      if (node.data !== value) node.data = value;
      if (p.parentNode !== el || p.previousSibling !== previous)
        el.insertBefore(p, previous ? previous.nextSibling : el.firstChild);
      previous = p;
    }
    shown = next;
    if (parent.lastChild !== el) parent.appendChild(el);
  };
  return { el, show, clear };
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
          <Suspense
            fallback={<pre class="overflow-x-auto rounded-lg bg-muted px-3 py-2 text-sm">{current().code}</pre>}
          >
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

  const pending = createPendingText();

  // The last line of the open block as the last parse showed it: its text node, what it held,
  // and when and from what text it was made.
  let line: { node: Text; value: string; text: string; at: number } | undefined;

  /** The text node that ends the root, when it belongs to plain Markdown (no code block, no math). */
  const lastTextNode = (): Text | undefined => {
    let node: Node | null = root.lastChild;
    while (node && node.nodeType === Node.ELEMENT_NODE) {
      if (hooks.isCodeBlock(node) || (node as Element).localName === "math") return undefined;
      node = node.lastChild;
    }
    return node?.nodeType === Node.TEXT_NODE ? (node as Text) : undefined;
  };

  /**
   * Shows `text` by adding what it has more than the last parse to the open block's last line,
   * when that is all that changed and the parse is recent; false when it cannot.
   */
  const extendLine = (text: string): boolean => {
    if (!line || !line.node.isConnected || performance.now() - line.at >= REPARSE_MS) return false;
    if (!text.startsWith(line.text)) return false;
    const added = text.slice(line.text.length);
    if (/[\r\n]/.test(added)) return false;
    // The parser drops the blanks that end a paragraph's last line.
    const gap = /[ \t]$/.test(line.text) && added !== "" ? " " : "";
    const value = line.value + gap + added;
    if (line.node.data !== value) line.node.data = value;
    return true;
  };

  /** Paints `text`, the beginning of `whole`, as Markdown, and the rest of `whole` as it is. */
  const paint = (text: string | null | undefined, streaming: boolean, whole = text ?? "") => {
    let nodes: HastNodes = [];
    if (text) {
      try {
        nodes = blocks.render(text, { cacheKey: props.cacheKey, streaming, breaks: props.breaks });
      } catch {
        nodes = [{ type: "element", tagName: "p", properties: {}, children: [{ type: "text", value: text }] }];
      }
    }
    patchChildren(root, nodes, "html", hooks, pending.el);
    pending.show(root, whole, text?.length ?? 0);
    line = undefined;
    if (streaming && text && text === whole && blocks.lastOpen && !/[\r\n]$/.test(text)) {
      const node = lastTextNode();
      if (node) line = { node, value: node.data, text, at: performance.now() };
    }
    for (const [host, h] of hosts) {
      if (!root.contains(host)) {
        h.dispose();
        hosts.delete(host);
      }
    }
  };

  /** What to format next on the way to `text`: a long way is gone in steps, ending at a line break where one is near. */
  let painted = "";
  const nextStep = (text: string): string => {
    if (text.length - painted.length <= step || !text.startsWith(painted)) return text;
    const cut = text.lastIndexOf("\n", painted.length + step);
    return text.slice(0, cut > painted.length ? cut + 1 : painted.length + step);
  };

  createEffect(() => {
    const text = props.text ?? "";
    const streaming = !!props.streaming;
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
    const run = () => {
      frame = undefined;
      if (streaming && extendLine(text)) {
        // Parsed again once the pause is over, unless more text comes first.
        frame = requestAnimationFrame(run);
        return;
      }
      // A text formatted ahead (prerender) is painted at once: nothing of it is left to parse.
      const cached = !streaming && MarkdownBlocks.isCached(text, { cacheKey: props.cacheKey, breaks: props.breaks });
      const next = cached ? text : nextStep(text);
      const from = next.startsWith(painted) ? painted.length : 0;
      const t0 = performance.now();
      paint(next, streaming || next !== text, text);
      // A cached text costs no parsing: it says nothing of how much parsing fits in a frame.
      if (!cached) learnStep(next.length - from, performance.now() - t0);
      painted = next;
      if (next !== text) frame = requestAnimationFrame(run);
    };
    // A growing text is painted at most once per frame, with its newest value; a long piece of
    // text is formatted over several frames, so that no frame waits for all of it, and what is
    // not formatted yet is shown meanwhile as plain text.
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

/**
 * Formats a finished text into the shared cache as a MarkdownBlock with the same key and `breaks`
 * would, so that the block shows it at once when it mounts; false when it was there already.
 */
export function prerender(text: string, cacheKey: string, breaks = false): boolean {
  if (!text || MarkdownBlocks.isCached(text, { cacheKey, breaks })) return false;
  try {
    new MarkdownBlocks().render(text, { cacheKey, breaks });
  } catch {
    // The block itself shows the text as it is when it mounts.
  }
  return true;
}

export default MarkdownBlock;
