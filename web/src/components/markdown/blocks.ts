// Markdown rendered block by block. A top-level block that something has followed can no longer
// change when text is appended, so its syntax tree is built once and kept (keyed by the caller's
// key and the block's source); only the open tail block is parsed again as the text grows. The
// tail of a streaming text is shown without math typesetting, and its code blocks are marked
// open (no highlighting) until their fence closes. A text with link or footnote definitions,
// which reach across blocks, is rendered in one piece.
import type { ElementContent, Root as HastRoot, Text as HastText } from "hast";
import type { Code, Html, Parents, Root as MdastRoot, RootContent as MdastContent, Text as MdastText } from "mdast";
import type { Handler, Handlers } from "mdast-util-to-hast";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { LruMap } from "~/lib/lruMap";
import { joinBlocks, plainText, shownPlain, type ClosedBlock, type HastNodes } from "./formatProtocol";

export type { ClosedBlock, HastNodes };

const parser = unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();

/** Math can neither grow without bound nor run anything: sizes capped, macro expansion bounded, no trusted commands. */
const KATEX_OPTIONS = { output: "mathml", maxSize: 20, maxExpand: 1000, trust: false } as const;

/** Containers whose children are blocks: raw HTML there is a block of its own. */
const FLOW_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/** Raw HTML is shown as the text it is, never rendered: a block as a paragraph, an inline tag in place. */
const rawHtml: Handler = (_state, node: Html, parent: Parents | undefined) => {
  const text: HastText = { type: "text", value: node.value };
  if (parent && !FLOW_PARENTS.has(parent.type)) return text;
  return { type: "element", tagName: "p", properties: { className: ["raw-html"] }, children: [text] };
};

/** Every line break of the text is a break, as the writer of a prompt typed it. */
const textWithBreaks: Handler = (_state, node: MdastText) => {
  const lines = node.value.split(/\r?\n|\r/);
  const out: ElementContent[] = [];
  lines.forEach((line, i) => {
    let value = line;
    if (i > 0) {
      out.push({ type: "element", tagName: "br", properties: {}, children: [] }, { type: "text", value: "\n" });
      value = value.replace(/^[ \t]+/, "");
    }
    // Blanks beside a line break are not part of the text, as with a soft break.
    if (i < lines.length - 1) value = value.replace(/[ \t]+$/, "");
    if (value) out.push({ type: "text", value });
  });
  return out;
};

// Math of an open block is shown as its source until the block closes.
const pendingMath: Handlers = {
  inlineMath: (_state, node: { value: string }) => ({
    type: "element",
    tagName: "code",
    properties: { className: ["math-pending"] },
    children: [{ type: "text", value: node.value }],
  }),
  math: (_state, node: { value: string }) => ({
    type: "element",
    tagName: "div",
    properties: { className: ["math-pending", "math-display"] },
    children: [{ type: "text", value: node.value }],
  }),
};

function converter(final: boolean, breaks: boolean) {
  const handlers: Handlers = {
    html: rawHtml,
    ...(breaks ? { text: textWithBreaks } : {}),
    ...(final ? {} : pendingMath),
  };
  const toHast = unified().use(remarkRehype, { handlers });
  return (final ? toHast.use(rehypeKatex, KATEX_OPTIONS) : toHast).freeze();
}

/** By [final][breaks]: final blocks are typeset, open ones show their math as source. */
const CONVERTERS = {
  final: [converter(true, false), converter(true, true)],
  pending: [converter(false, false), converter(false, true)],
};

const SEPARATOR = "\n";
/** Marks a whole text in the cache, apart from the blocks. */
const WHOLE = "\u0001";

/** Link and footnote definitions: `[label]: …` at the start of a line, inside any containers. */
const DEFINITION = /^[ \t>*+\-\d.)]*\[[^\]\n]+\]:/m;

/** Drops the source positions: nothing shows them, and a tree without them is smaller to pass on. */
function withoutPositions<T extends HastNodes>(nodes: T): T {
  const walk = (node: { position?: unknown; children?: unknown[] }) => {
    delete node.position;
    if (node.children) for (const child of node.children) walk(child as typeof node);
  };
  for (const node of nodes) walk(node);
  return nodes;
}

function convert(children: MdastContent[], final: boolean, breaks: boolean): HastNodes {
  const root: MdastRoot = { type: "root", children };
  const hast = CONVERTERS[final ? "final" : "pending"][breaks ? 1 : 0].runSync(root) as HastRoot;
  return withoutPositions(hast.children.filter((n) => !(n.type === "text" && n.value === SEPARATOR)));
}

/** The whole text in one piece, as the converter renders it on its own. */
export function renderWhole(text: string, breaks = false): HastNodes {
  if (shownPlain(text, breaks)) return plainText(text);
  return withoutPositions((CONVERTERS.final[breaks ? 1 : 0].runSync(parser.parse(text)) as HastRoot).children);
}

// ---- The cache of closed blocks --------------------------------------------------------------

/** Closed blocks by key and source, least recently used first. */
export class BlockCache {
  readonly #map: LruMap<string, HastNodes>;
  constructor(limit: number) {
    this.#map = new LruMap(limit);
  }

  get(key: string, source: string): HastNodes | undefined {
    return this.#map.get(`${key}\u0000${source}`);
  }

  set(key: string, source: string, nodes: HastNodes): void {
    this.#map.set(`${key}\u0000${source}`, nodes);
  }

  get size(): number {
    return this.#map.size;
  }
}

// ---- Positions -------------------------------------------------------------------------------

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

function startOf(node: MdastContent, text: string): number {
  return lineStart(text, node.position?.start.offset ?? 0);
}

const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})([^\n]*)$/;

interface Fence {
  char: string;
  length: number;
}

function openingFence(line: string): (Fence & { info: string; indent: number }) | undefined {
  const m = FENCE_OPEN.exec(line);
  if (!m) return undefined;
  if (m[2][0] === "`" && m[3].includes("`")) return undefined;
  return { char: m[2][0], length: m[2].length, info: m[3], indent: m[1].length };
}

function isClosingFence(line: string, fence: Fence): boolean {
  const m = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return !!m && m[1][0] === fence.char && m[1].length >= fence.length;
}

/**
 * A fenced code block at the very start of `tail` that no line closes yet, as the parser would
 * read it; undefined when the tail is anything else or not this simple.
 */
function openFenceAtStart(tail: string): Code | undefined {
  const firstBreak = tail.indexOf("\n");
  if (firstBreak < 0) return undefined;
  const fence = openingFence(tail.slice(0, firstBreak));
  if (!fence || fence.indent !== 0) return undefined;
  const info = fence.info.trim();
  // Backslash escapes and entities in the info string are left to the parser.
  if (!/^[\w+#.-]*$/.test(info)) return undefined;
  const rest = tail.slice(firstBreak + 1);
  let from = 0;
  while (from <= rest.length) {
    const to = rest.indexOf("\n", from);
    const line = rest.slice(from, to < 0 ? rest.length : to);
    if (isClosingFence(line, fence)) return undefined;
    if (to < 0) break;
    from = to + 1;
  }
  const value = rest.endsWith("\n") ? rest.slice(0, -1) : rest;
  return { type: "code", lang: info || null, meta: null, value };
}

// ---- Open code blocks ------------------------------------------------------------------------

/** Marks the code blocks of an open tail block whose end nothing has followed yet. */
function markOpenCode(node: MdastContent, tail: string): void {
  if (node.type === "code") {
    const end = node.position?.end.offset ?? tail.length;
    const after = tail.slice(end);
    const lines = tail.slice(node.position?.start.offset ?? 0, end).split("\n");
    const first = openingFence(lines[0].replace(/^[ \t>*+\-\d.)]*(?=[`~]{3})/, ""));
    const fenceClosed = !!first && lines.length > 1 && isClosingFence(lines[lines.length - 1].trimStart(), first);
    const closed = (fenceClosed && after.includes("\n")) || after.trim() !== "";
    if (!closed) node.data = { ...node.data, hProperties: { ...node.data?.hProperties, dataOpen: true } };
    return;
  }
  if ("children" in node) for (const child of node.children) markOpenCode(child as MdastContent, tail);
}

// ---- One text's blocks -----------------------------------------------------------------------

/** What the last render gave: the closed blocks (the same objects while they stay) and the rest. */
export interface RenderedParts {
  closed: readonly ClosedBlock[];
  last: HastNodes;
}

interface RenderOptions {
  /** The cache key of the text's owner (a chat id and what of it is shown). */
  cacheKey?: string;
  /** While true, the last block is still growing. */
  streaming?: boolean;
  /** Every line break is a break (a prompt as it was typed), not a space. */
  breaks?: boolean;
  /** Where the final nodes of closed blocks are kept by the owner's key. */
  cache: BlockCache;
  /**
   * A final text in the cache is taken whole (default), else built block by block from the cached
   * blocks, so that its parts come in blocks as a streamed text's do.
   */
  whole?: boolean;
}

/** The owner's key in the cache: a text shown with its line breaks is rendered apart. */
function cacheKeyOf(options: RenderOptions): string | undefined {
  return options.cacheKey === undefined ? undefined : (options.breaks ? "br:" : "") + options.cacheKey;
}

/**
 * The blocks of one growing text. `render` gives the syntax tree of the text's top-level nodes;
 * the nodes of a closed block keep their identity from one render to the next.
 */
export class MarkdownBlocks {
  #closed: ClosedBlock[] = [];
  #closedText = "";
  #breaks = false;
  #lastOpen = false;
  #parts: RenderedParts = { closed: [], last: [] };

  /** Whether the last node of the last render belongs to a block that is still open. */
  get lastOpen(): boolean {
    return this.#lastOpen;
  }

  /** The last render's nodes as closed blocks and the rest: the render is their nodes in order. */
  get parts(): RenderedParts {
    return this.#parts;
  }

  render(text: string, options: RenderOptions): HastNodes {
    const cache = options.cache;
    const breaks = !!options.breaks;
    const key = cacheKeyOf(options);
    this.#lastOpen = false;
    const whole =
      !options.streaming && key !== undefined && options.whole !== false ? cache.get(key, WHOLE + text) : undefined;
    if (whole) {
      this.#parts = { closed: [], last: whole };
      return whole;
    }
    if (shownPlain(text, breaks) || DEFINITION.test(text)) {
      this.#reset();
      const nodes = this.#keep(key, WHOLE + text, cache, !options.streaming, () => renderWhole(text, breaks));
      this.#parts = { closed: [], last: nodes };
      return nodes;
    }
    if (!text.startsWith(this.#closedText) || breaks !== this.#breaks) this.#reset();
    this.#breaks = breaks;

    const tail = text.slice(this.#closedText.length);
    let last: HastNodes = [];
    const fence = options.streaming ? openFenceAtStart(tail) : undefined;
    if (fence) {
      fence.data = { hProperties: { dataOpen: true } };
      last = convert([fence], false, breaks);
    } else if (tail) {
      const children = parser.parse(tail).children;
      // A block is closed once the first line of the block after it is complete: nothing
      // appended can then join the two (an unfinished "2" may still become "2. item").
      let closed = 0;
      while (closed < children.length - 1 && tail.includes("\n", startOf(children[closed + 1], tail))) {
        // The first block takes the blank lines before it: the closed blocks' sources are the text's start.
        const from = closed === 0 ? 0 : startOf(children[closed], tail);
        const source = tail.slice(from, startOf(children[closed + 1], tail));
        const node = children[closed];
        const nodes = this.#keep(key, source, cache, true, () => convert([node], true, breaks));
        this.#closed.push({ source, nodes });
        this.#closedText += source;
        closed += 1;
      }
      const rest = children.slice(closed);
      if (rest.length > 0) {
        if (options.streaming) {
          for (const node of rest) markOpenCode(node, tail);
          last = convert(rest, false, breaks);
        } else {
          // Final, but not closed: text appended later may still continue it.
          const source = tail.slice(startOf(rest[0], tail));
          last = this.#keep(key, source, cache, true, () => convert(rest, true, breaks));
        }
      }
    }
    const out = joinBlocks(this.#closed, last);
    this.#parts = { closed: this.#closed, last };
    this.#lastOpen = !!options.streaming && last.length > 0;
    if (!options.streaming && key !== undefined) cache.set(key, WHOLE + text, out);
    return out;
  }

  #reset(): void {
    this.#closed = [];
    this.#closedText = "";
  }

  /** The nodes of a source, from the cache when the owner has a key and the nodes are final. */
  #keep(key: string | undefined, source: string, cache: BlockCache, final: boolean, make: () => HastNodes): HastNodes {
    if (key === undefined || !final) return make();
    const hit = cache.get(key, source);
    if (hit) return hit;
    const nodes = make();
    cache.set(key, source, nodes);
    return nodes;
  }
}

/**
 * A little of everything the converters handle, to run them once before they are needed: one piece
 * per task, as the first run of each converter is slow (its code is compiled then).
 */
const WARM_UP_PIECES = [
  "## A *heading*\n\nText with `code`, **bold** and www.example.com.",
  "- one\n- [x] two\n\n> quoted",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "Inline $x^2$.",
  "$$\n\\frac{a}{b}\n$$",
  "```js\nlet a = 1;\n```\n",
];

/**
 * Parses and converts a sample, streaming and final, in a cache of its own, in steps: each call
 * of the returned function runs the next one and returns false when none is left. The final nodes
 * of each piece without code go to `rendered`, for a layout ahead.
 */
export function warmUp(rendered: (nodes: HastNodes) => void): () => boolean {
  const blocks = new MarkdownBlocks();
  const cache = new BlockCache(100);
  const steps = WARM_UP_PIECES.map((piece) => () => {
    const nodes = blocks.render(piece, { cache });
    if (!piece.includes("```")) rendered(nodes);
  });
  const all = WARM_UP_PIECES.join("\n\n");
  steps.push(() => void blocks.render(all.slice(0, all.length - 20), { streaming: true, cache }));
  let next = 0;
  return () => {
    steps[next++]?.();
    return next < steps.length;
  };
}
