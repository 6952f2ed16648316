// Markdown text as DOM: GitHub-flavoured, math typeset, raw HTML shown as text, code in CodeBlocks.
// The text is parsed, converted and typeset by the formatting worker; the page builds and updates
// the DOM from its replies, block by block. Without a formatter the text is shown as it is.
import "./markdown.css";
import { createRenderEffect, createSignal, lazy, onCleanup, Suspense, type Setter } from "solid-js";
import { render } from "solid-js/web";
import { LruMap } from "~/lib/lruMap";
import { settleWithin } from "~/lib/settle";
import { cx, withClass } from "~/lib/utils";
import { devOption } from "~/stores/devMode";
import { joinBlocks, type ClosedBlock, type FormatReply, type HastNodes } from "./formatProtocol";
import {
  ask,
  closeDoc,
  forgetDoc,
  formatterFailed,
  handDoc,
  openDoc,
  startFormatter,
  warmFormatter,
} from "./formatter";
import { changedByHand, patchChildren, type CodeBlockSpec, type PatchHooks } from "./hastDom";

const loadCodeBlock = () => import("./CodeBlock");
const CodeBlock = lazy(loadCodeBlock);

/** Delay after start-up before the formatter and the code blocks' chunk are made ready. */
const PREPARE_DELAY_MS = 1500;

// Made ready ahead, the first answer does not wait for the formatter's first use, nor its first
// code block for their chunk. The highlighter (a worker with its WebAssembly engine) starts with
// the first code block: a window that shows none does not hold it.
if (import.meta.env.PROD) {
  // The worker starts loading with this chunk: the first text does not wait for its start.
  startFormatter();
  setTimeout(() => {
    warmFormatter(({ samples }) => {
      // The sample laid out, a piece a frame, off screen: the first layout of typeset math (its
      // fonts, its layout code) is not the first answer's.
      const next = () => requestAnimationFrame(() => setTimeout(run, 0));
      const run = () => {
        const piece = samples.shift();
        if (piece) {
          layOutOffScreen(piece);
          return next();
        }
        void loadCodeBlock().catch(() => {});
      };
      run();
    });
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

// ---- Texts formatted before ------------------------------------------------------------------

/** The latest finished text of each owner (a chat and what of it is shown), formatted. */
class FormattedTexts {
  readonly #map: LruMap<string, { text: string; nodes: HastNodes }>;
  constructor(limit: number) {
    this.#map = new LruMap(limit);
  }

  get(owner: string | undefined, text: string): HastNodes | undefined {
    if (owner === undefined || this.#map.peek(owner)?.text !== text) return undefined;
    return this.#map.get(owner)!.nodes;
  }

  set(owner: string | undefined, text: string, nodes: HastNodes): void {
    if (owner !== undefined) this.#map.set(owner, { text, nodes });
  }
}

/**
 * Enough for the rows mounted and those formatted ahead of them on both sides; no more, as each
 * holds its whole tree, and a long session would keep a tree for every chat it showed.
 */
const formattedTexts = new FormattedTexts(150);

/** The owner's key: a text shown with its line breaks is formatted apart. */
const ownerOf = (cacheKey: string | undefined, breaks: boolean) =>
  cacheKey === undefined ? undefined : (breaks ? "br:" : "") + cacheKey;

/** Whether a block with this key and `breaks` would show this text formatted in its first paint. */
export function isFormatted(text: string, cacheKey: string, breaks = false): boolean {
  return formattedTexts.get(ownerOf(cacheKey, breaks), text) !== undefined;
}

/** The texts being formatted ahead, by owner and text, with what waits for each. */
const formattingAhead = new Map<string, ((reply?: FormatReply) => void)[]>();
const aheadId = (owner: string, text: string) => `${owner}\u0000${text}`;

/**
 * Gives `then` the formatter's reply for a text being formatted ahead (nothing when it could not
 * be formatted) once it comes; false when the text is not on its way.
 */
function whenFormattedAhead(owner: string, text: string, then: (reply?: FormatReply) => void): boolean {
  const waiting = formattingAhead.get(aheadId(owner, text));
  if (!waiting) return false;
  waiting.push(then);
  return true;
}

/**
 * Formats a finished text as a MarkdownBlock with the same key and `breaks` would, so that the
 * block shows it at once when it mounts; false when it was formatted already or is on its way.
 * `done` runs once the text is formatted or could not be: at once when there is nothing to do.
 */
export function prerender(text: string, cacheKey: string, breaks = false, done?: () => void): boolean {
  const owner = ownerOf(cacheKey, breaks)!;
  const id = aheadId(owner, text);
  if (!text || isFormatted(text, cacheKey, breaks) || formatterFailed()) {
    done?.();
    return false;
  }
  const waiting = formattingAhead.get(id);
  if (waiting) {
    if (done) waiting.push(done);
    return false;
  }
  const waiters: ((reply?: FormatReply) => void)[] = done ? [() => done()] : [];
  let finished = false;
  const finish = (reply?: FormatReply) => {
    if (finished) return;
    finished = true;
    formattingAhead.delete(id);
    closeDoc(doc, false);
    for (const waiter of waiters) waiter(reply);
  };
  const doc = openDoc({
    reply: (r) => {
      formattedTexts.set(owner, text, joinBlocks(r.closed, r.open));
      finish(r);
    },
    fail: () => finish(),
  });
  formattingAhead.set(id, waiters);
  if (ask({ kind: "format", doc, seq: 1, text, streaming: false, breaks, key: cacheKey, once: true })) return true;
  finish();
  return false;
}

/** A finished text as a MarkdownBlock shows it. */
export interface ShownText {
  text: string;
  cacheKey: string;
  breaks: boolean;
}

/**
 * Formats the texts of `first`, then those of `then`, ahead of their blocks; resolves once all of
 * `first` are formatted (or could not be), or after `ms` at the latest.
 */
export function formatFirst(first: readonly ShownText[], then: readonly ShownText[], ms: number): Promise<void> {
  const formatted = first.map(
    ({ text, cacheKey, breaks }) => new Promise<void>((resolve) => prerender(text, cacheKey, breaks, resolve)),
  );
  for (const t of then) prerender(t.text, t.cacheKey, t.breaks);
  return settleWithin(Promise.all(formatted), ms);
}

// ---- Pacing --------------------------------------------------------------------------------

/**
 * Characters of formatted blocks put into the DOM per frame: as many as the frame that shows them
 * takes FRAME_MS for, its style, layout and painting included (typeset math takes long to lay out).
 */
const MIN_STEP = 4000;
const MAX_STEP = 16000;
const FRAME_MS = 28;
/** Learnt from the frames that showed a step, by any block. */
let step = 4000;
/** The last step put into the DOM: when, and how many characters; its frame ends at the next one. */
let lastStep: { at: number; chars: number } | undefined;

/** At the start of a frame: learns from the frame of the step before, when there was one. */
function learnStep(now: number): void {
  if (!lastStep) return;
  const { at, chars } = lastStep;
  lastStep = undefined;
  const ms = now - at;
  if (chars < MIN_STEP || ms <= 0 || ms > 1000) return;
  const fits = (chars * FRAME_MS) / ms;
  step = Math.round(Math.min(MAX_STEP, Math.max(MIN_STEP, (step + fits) / 2)));
}

/**
 * While a text streams, its open block is formatted again at most this often; text that arrives in
 * between and stays on the last line is added to that line as it is.
 */
const REPARSE_MS = 200;

/** How long new text waits for the formatter before it is shown as it is meanwhile. */
const WAIT_MS = 20;

// ---- A doc's formatting -------------------------------------------------------------------

/** What the formatter gave a doc, apart from any DOM: a block's, or a follower's while none shows it. */
interface DocFormatting {
  doc: number;
  /** The closed blocks (the same objects while they stay), then the rest. */
  closed: ClosedBlock[];
  open: HastNodes;
  /** The text they show, formatted as `as` says. */
  formatted: string | undefined;
  as: { streaming: boolean; breaks: boolean };
  lastOpen: boolean;
  /** Whether `open` follows the last of `closed`: false while more closed blocks are coming. */
  complete: boolean;
  asking: { seq: number; text: string; streaming: boolean; breaks: boolean; at: number } | undefined;
  seq: number;
  failed: boolean;
}

function newFormatting(doc: number): DocFormatting {
  return {
    doc,
    closed: [],
    open: [],
    formatted: undefined,
    as: { streaming: false, breaks: false },
    lastOpen: false,
    complete: true,
    asking: undefined,
    seq: 0,
    failed: false,
  };
}

/** Takes in the reply to the doc's last ask; false for any other. */
function takeReply(f: DocFormatting, r: FormatReply): boolean {
  const as = f.asking;
  if (!as || r.seq !== as.seq) return false;
  f.asking = undefined;
  applyReply(f, r, as);
  return true;
}

/** Takes in a reply for a text formatted as `as` says. */
function applyReply(f: DocFormatting, r: FormatReply, as: { streaming: boolean; breaks: boolean }): void {
  // The formatter's blocks before closedFrom are those it gave before: the rest are replaced.
  f.closed.length = r.closedFrom;
  for (const block of r.closed) f.closed.push(block);
  f.open = r.open;
  f.formatted = r.text;
  f.as = { streaming: as.streaming, breaks: as.breaks };
  f.lastOpen = r.lastOpen;
  // More blocks come with the next ask; meanwhile the text after those here shows as it is.
  f.complete = !r.more;
}

/**
 * Asks the formatter for `want`, unless an ask is on its way, it is formatted so already, or it
 * is a stream's text that lags behind what was formatted of it; false when the formatter is gone.
 */
function askFor(
  f: DocFormatting,
  want: { text: string; streaming: boolean; breaks: boolean },
  key: string | undefined,
  again = false,
): boolean {
  if (f.asking || f.failed) return true;
  const { text, streaming, breaks } = want;
  if (!text) return true;
  const same = f.as.streaming === streaming && f.as.breaks === breaks;
  if (!again && f.complete && same && f.formatted === text) return true;
  if (!again && streaming && same && f.formatted !== undefined && f.formatted.startsWith(text)) return true;
  const seq = ++f.seq;
  f.asking = { seq, text, streaming, breaks, at: performance.now() };
  return ask({ kind: "format", doc: f.doc, seq, text, streaming, breaks, key });
}

// ---- Streams no block shows ----------------------------------------------------------------

/**
 * Answers streaming where no block shows them (another session's, or a row scrolled away), by
 * owner: formatted on as they grow, so that a block showing one again shows it formatted at once,
 * and kept formatted once they end. A few at a time, the oldest given up first.
 */
const followers = new Map<string, Follower>();
const MAX_FOLLOWED = 8;
/** The owners that mounted blocks show, with how many: those follow their streams themselves. */
const shownOwners = new Map<string, number>();

function unshow(owner: string): void {
  const n = (shownOwners.get(owner) ?? 1) - 1;
  if (n > 0) shownOwners.set(owner, n);
  else shownOwners.delete(owner);
}

class Follower {
  readonly f: DocFormatting;
  #want = { text: "", streaming: true, breaks: false };
  #lastAsk = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;

  /** Follows on from a block's formatting `from`, or from nothing with a doc of its own. */
  constructor(
    readonly owner: string,
    readonly key: string,
    from?: DocFormatting,
  ) {
    const asker = { reply: (r: FormatReply) => this.#reply(r), fail: () => this.stop(false) };
    if (from) handDoc(from.doc, asker);
    this.f = from ?? newFormatting(openDoc(asker));
    followers.get(owner)?.stop(true);
    if (followers.size >= MAX_FOLLOWED) followers.values().next().value?.stop(true);
    followers.set(owner, this);
  }

  want(text: string, streaming: boolean): void {
    this.#want = { text, streaming, breaks: false };
    this.#pump();
  }

  /** Gives the formatting to a block that shows the text; nothing more is asked from here. */
  release(): DocFormatting {
    this.#end();
    return this.f;
  }

  /** Gives up: the formatter forgets the doc (unless `drop` is false, when it is gone). */
  stop(drop: boolean): void {
    this.#end();
    closeDoc(this.f.doc, drop);
  }

  #end(): void {
    if (this.#timer !== undefined) clearTimeout(this.#timer);
    this.#timer = undefined;
    if (followers.get(this.owner) === this) followers.delete(this.owner);
  }

  #reply(r: FormatReply): void {
    if (takeReply(this.f, r)) this.#pump(!this.f.complete);
  }

  #pump(again = false): void {
    const f = this.f;
    const { text, streaming } = this.#want;
    if (!streaming && f.complete && !f.asking && !f.as.streaming && f.formatted === text) {
      formattedTexts.set(this.owner, text, joinBlocks(f.closed, f.open));
      return this.stop(true);
    }
    if (f.asking || this.#timer !== undefined) return;
    // A growing text is formatted again at most every REPARSE_MS; its end at once.
    const wait = streaming && !again ? this.#lastAsk + REPARSE_MS - performance.now() : 0;
    if (wait > 0) {
      this.#timer = setTimeout(() => {
        this.#timer = undefined;
        this.#pump();
      }, wait);
      return;
    }
    this.#lastAsk = performance.now();
    if (!askFor(f, this.#want, this.key, again)) this.stop(false);
  }
}

/** A block goes while its text streams: a follower formats it on from `f`; false when none can. */
function keepFollowing(owner: string, key: string, f: DocFormatting, text: string): boolean {
  if (f.failed || shownOwners.has(owner) || formatterFailed()) return false;
  new Follower(owner, key, f).want(text, true);
  return true;
}

/**
 * An answer's text as it streams, and once more when it has ended (`streaming` false), wherever
 * it is shown or not: a stream no block shows is followed (see `followers`).
 */
export function followStream(cacheKey: string, text: string, streaming: boolean): void {
  const owner = ownerOf(cacheKey, false)!;
  if (shownOwners.has(owner)) return;
  let follower = followers.get(owner);
  if (!follower) {
    if (!streaming || !text || formatterFailed()) return;
    follower = new Follower(owner, cacheKey);
  }
  follower.want(text, streaming);
}

interface MarkdownBlockProps {
  text?: string | null;
  class?: string;
  /** Keys the formatted text in the shared caches (a chat id and what of the chat is shown). */
  cacheKey?: string;
  /** The text is still growing: renders follow animation frames and the last block stays open. */
  streaming?: boolean;
  /** Line breaks are shown as breaks (a prompt as the user typed it). */
  breaks?: boolean;
}

/** Characters of unformatted text per paragraph, about. */
const PENDING_PIECE = 2048;

/**
 * Text that is not formatted yet, shown as it is. Its paragraphs end at the first line break after
 * each multiple of PENDING_PIECE characters of the whole text: as the text grows and the formatting
 * catches up, a paragraph stays as it was, and is not laid out again, until the formatting reaches it.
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

  const pending = createPendingText();

  // What is to be shown: the latest text, and whether it still grows.
  let want = { text: "", streaming: false, breaks: false };
  // What the formatter gave for this block, and its doc: taken over from the text's follower when
  // a stream no block showed is shown again, handed to a follower when it goes while streaming.
  let f!: DocFormatting;
  // The owner this block shows, as counted in `shownOwners`.
  let shownAs: string | undefined;
  // The closed blocks in the DOM, and the characters of text they cover.
  let applied = 0;
  let appliedChars = 0;
  let frame: number | undefined;
  // The last line of the open block as the last paint showed it: its text node, what it held,
  // and when and from what text it was made.
  let line: { node: Text; value: string; text: string; at: number } | undefined;
  // The last line holds text added by hand, which its nodes do not: the DOM shows `shown` so far.
  let handAdded: { node: Text; shown: string } | undefined;
  let repliedSincePaint = false;
  // The finished text whose formatting ahead this block waits for, rather than ask for it again.
  let awaitingAhead: string | undefined;

  const schedule = () => {
    frame ??= requestAnimationFrame(() => {
      frame = undefined;
      onFrame();
    });
  };

  const onReply = (r: FormatReply) => {
    const as = f.asking;
    if (!as || !takeReply(f, r)) return;
    repliedSincePaint = true;
    if (applied > r.closedFrom) {
      applied = r.closedFrom;
      appliedChars = 0;
      for (let i = 0; i < applied; i++) appliedChars += f.closed[i].source.length;
    }
    if (f.complete && !as.streaming)
      formattedTexts.set(ownerOf(props.cacheKey, as.breaks), r.text, joinBlocks(f.closed, f.open));
    // The rest, or the text as it is by now.
    request(!f.complete);
    schedule();
  };

  const onFail = () => {
    f.failed = true;
    f.asking = undefined;
    schedule();
  };

  const asker = { reply: onReply, fail: onFail };
  f = newFormatting(openDoc(asker));

  /** Asks the formatter for the wanted text, unless an ask is on its way or it is formatted so already. */
  const request = (again = false) => {
    if (awaitingAhead === want.text) return;
    if (!askFor(f, want, props.cacheKey, again)) onFail();
  };

  /**
   * Takes the formatting ahead of `text` as this block's own, to be put in the DOM a step a frame;
   * without it (it failed), the block asks for its text itself.
   */
  const takeAhead = (text: string, breaks: boolean, r?: FormatReply) => {
    if (awaitingAhead !== text) return;
    awaitingAhead = undefined;
    if (r && !f.asking && want.text === text && !want.streaming && want.breaks === breaks) {
      // The formatter holds nothing for this block's doc: its next reply starts from the beginning.
      applyReply(f, r, { streaming: false, breaks });
      applied = appliedChars = 0;
    }
    request();
    schedule();
  };

  /**
   * Counts the block as showing `owner`, and takes over the formatting of its stream that a
   * follower kept while no block showed it.
   */
  const takeOver = (owner: string | undefined) => {
    if (shownAs !== owner) {
      if (shownAs !== undefined) unshow(shownAs);
      shownAs = owner;
      if (owner !== undefined) shownOwners.set(owner, (shownOwners.get(owner) ?? 0) + 1);
    }
    const kept = owner === undefined ? undefined : followers.get(owner)?.release();
    if (!kept) return;
    closeDoc(f.doc);
    f = kept;
    handDoc(f.doc, asker);
    applied = appliedChars = 0;
    line = undefined;
    handAdded = undefined;
  };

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
   * Shows `text` by adding what it has more than the last paint to the open block's last line,
   * when that is all that changed and the paint is recent; false when it cannot.
   */
  const extendLine = (text: string): boolean => {
    if (!line || !line.node.isConnected || performance.now() - line.at >= REPARSE_MS) return false;
    if (!text.startsWith(line.text)) return false;
    const added = text.slice(line.text.length);
    if (/[\r\n]/.test(added)) return false;
    // The parser drops the blanks that end a paragraph's last line.
    const gap = /[ \t]$/.test(line.text) && added !== "" ? " " : "";
    const value = line.value + gap + added;
    if (line.node.data !== value) {
      line.node.data = value;
      handAdded = { node: line.node, shown: text };
    }
    return true;
  };

  const disposeGone = () => {
    for (const [host, h] of hosts) {
      if (!root.contains(host)) {
        h.dispose();
        hosts.delete(host);
      }
    }
  };

  /**
   * Puts `nodes` in the DOM, and `text` from `from` on after them as it is; `done` says whether that
   * is all of the text formatted, else the root is marked as being formatted.
   */
  const show = (nodes: HastNodes, text: string, from: number, done: boolean) => {
    patchChildren(root, nodes, "html", hooks, pending.el);
    pending.show(root, text, from);
    disposeGone();
    if (done === root.hasAttribute("data-formatting")) root.toggleAttribute("data-formatting", !done);
  };

  /** Paints what the formatter gave for the wanted text, a step of its new blocks a frame. */
  const paint = () => {
    const { text, streaming, breaks } = want;
    line = undefined;
    // Text added by hand to the last line stays while the nodes are those it was added to and the
    // text goes on from it; else the line is patched back to its nodes.
    let handShown = 0;
    if (handAdded) {
      if (!repliedSincePaint && handAdded.node.isConnected && text.startsWith(handAdded.shown))
        handShown = handAdded.shown.length;
      else {
        changedByHand(handAdded.node, root);
        handAdded = undefined;
      }
    }
    repliedSincePaint = false;
    if (!text) {
      applied = appliedChars = 0;
      return show([], "", 0, true);
    }
    // The formatter's answer shows the beginning of the text, or all of it but blanks at its end
    // (an answer read back is trimmed), or more of a stream than the text has caught up with (its
    // follower formatted it as the stream had it).
    const { formatted, closed, open } = f;
    const trimmed =
      formatted !== undefined &&
      formatted.length > text.length &&
      formatted.startsWith(text) &&
      (!formatted.slice(text.length).trim() || (streaming && f.as.streaming));
    const usable = formatted !== undefined && f.as.breaks === breaks && (text.startsWith(formatted) || trimmed);
    // Only a growing text waits: the end of an answer, or a text shown anew, shows at once.
    const waiting = streaming && !f.failed && f.asking !== undefined && performance.now() - f.asking.at < WAIT_MS;
    if (!usable) {
      // Another text: a growing one waits a little for the formatter's answer; a finished one (a
      // bubble just shown) shows as it is at once, until its formatting comes.
      if (waiting) {
        root.setAttribute("data-formatting", "");
        return schedule();
      }
      applied = appliedChars = 0;
      return show([], text, 0, f.failed);
    }
    // The closed blocks not in the DOM yet, as many as fit in a frame; the rest waits as plain text.
    let k = applied;
    let chars = appliedChars;
    while (k < closed.length && (k === applied || chars - appliedChars + closed[k].source.length <= step)) {
      chars += closed[k].source.length;
      k += 1;
    }
    const whole = k === closed.length && f.complete;
    if (chars > appliedChars) lastStep = { at: performance.now(), chars: chars - appliedChars };
    // Text beyond the formatter's answer waits a little for the next one, then shows as written
    // after it (without the blanks that begin it) until it comes formatted. What is shown
    // formatted stays: its elements keep what the user did with them.
    const fresh = text === formatted;
    let from = whole ? Math.max(handShown, waiting || trimmed ? text.length : formatted!.length) : chars;
    while (from < text.length && /[\n \t]/.test(text[from])) from += 1;
    const done = f.failed || (whole && fresh && f.as.streaming === streaming && !f.asking);
    show(joinBlocks(closed.slice(0, k), whole ? open : []), text, from, done);
    applied = k;
    appliedChars = chars;
    // Blocks left for the next frames, or new text waiting a little for the formatter.
    if (k < closed.length || (whole && waiting && !fresh)) return schedule();
    if (!whole) return;
    if (streaming && text === formatted && f.as.streaming && f.lastOpen && !/[\r\n]$/.test(text)) {
      const node = lastTextNode();
      if (node) line = { node, value: node.data, text, at: performance.now() };
    }
  };

  /** One frame's work: the last line extended, or the formatter asked and its answer painted. */
  const onFrame = () => {
    learnStep(performance.now());
    if (want.streaming && extendLine(want.text)) {
      // Formatted again once the pause is over, unless more text comes first.
      return schedule();
    }
    request();
    paint();
  };

  // Made before the effect below fills it as the block is made: a row that mounts lays out with its
  // text from its first layout, not empty (the engine would move the scroll position up to the
  // shorter content, for any layout read before the text came).
  const el = (
    <div ref={root} class={withClass(cx("markdown-block", devOption("rerenderFlash") && "__dev-flash"), props.class)} />
  ) as HTMLDivElement;

  createRenderEffect(() => {
    const text = props.text ?? "";
    const streaming = !!props.streaming;
    const breaks = !!props.breaks;
    want = { text, streaming, breaks };
    if (awaitingAhead !== undefined && (awaitingAhead !== text || streaming)) awaitingAhead = undefined;
    const owner = ownerOf(props.cacheKey, breaks);
    takeOver(owner);
    if (!streaming) {
      // A text formatted before (shown again, or formatted ahead) is painted whole at once.
      const nodes = formattedTexts.get(owner, text);
      if (nodes) {
        if (frame !== undefined) cancelAnimationFrame(frame);
        frame = undefined;
        // The formatter's blocks for this doc no longer match what is shown: it starts afresh.
        forgetDoc(f.doc);
        f.closed.length = 0;
        f.open = nodes;
        f.formatted = text;
        f.as = { streaming: false, breaks };
        f.asking = undefined;
        applied = appliedChars = 0;
        line = undefined;
        show(nodes, text, text.length, true);
        return;
      }
      // A text on its way to the formatter ahead of this block (one opened before its formatting
      // came) is shown as it is until that comes, and not formatted twice.
      if (
        awaitingAhead !== text &&
        owner !== undefined &&
        whenFormattedAhead(owner, text, (r) => takeAhead(text, breaks, r))
      )
        awaitingAhead = text;
      request();
      paint();
      return;
    }
    // A growing text is painted at most once per frame, with its newest value.
    schedule();
  });

  onCleanup(() => {
    // A formatting ahead that comes later finds nothing waiting for it.
    awaitingAhead = undefined;
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (shownAs !== undefined) unshow(shownAs);
    // A stream that goes on unseen is formatted on by a follower, for when it is shown again.
    const followed =
      shownAs !== undefined && want.streaming && !want.breaks && keepFollowing(shownAs, props.cacheKey!, f, want.text);
    if (!followed) closeDoc(f.doc);
    for (const h of hosts.values()) h.dispose();
    hosts.clear();
  });

  return el;
}

export default MarkdownBlock;
