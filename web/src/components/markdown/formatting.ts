// The formatting of Markdown blocks, as the formatting worker runs it (and the tests, which have
// no workers, in the page): per asking block, the blocks of its text and what of them the block
// has been sent already, so that a reply carries only the blocks that closed since the last one.
import { BlockCache, MarkdownBlocks, warmUp, type ClosedBlock, type HastNodes } from "./blocks";
import type { Ask, FormatAsk, FormatReply, Reply } from "./formatProtocol";

/**
 * Source characters of closed blocks per reply, about: a reply is taken in by the page in one task,
 * and a text that arrives whole (a fast answer, a long one shown again) comes in pieces.
 */
export const REPLY_CHARS = 12000;

interface Doc {
  blocks: MarkdownBlocks;
  /** The closed blocks the doc has been sent, in order. */
  sent: readonly ClosedBlock[];
}

export class Formatting {
  readonly #docs = new Map<number, Doc>();
  /**
   * Blocks of finished texts by their owner's key, for a text asked again (the page keeps the
   * formatted texts it shows and is about to show): a few hundred, as each holds its whole tree.
   */
  readonly #cache = new BlockCache(300);

  answer(ask: Ask): Reply | undefined {
    switch (ask.kind) {
      case "format":
        return this.#format(ask);
      case "drop":
        this.#docs.delete(ask.doc);
        return undefined;
      case "warm": {
        const samples: HastNodes[] = [];
        const step = warmUp((nodes) => samples.push(nodes));
        while (step());
        return { kind: "warmed", samples };
      }
    }
  }

  #format(ask: FormatAsk): FormatReply {
    let doc = this.#docs.get(ask.doc);
    if (!doc) {
      doc = { blocks: new MarkdownBlocks(), sent: [] };
      this.#docs.set(ask.doc, doc);
    }
    let closed: readonly ClosedBlock[];
    let open: HastNodes;
    let lastOpen = false;
    try {
      doc.blocks.render(ask.text, {
        cacheKey: ask.key,
        streaming: ask.streaming,
        breaks: ask.breaks,
        cache: this.#cache,
        // In blocks, so that a long text comes in pieces and a reply adds to the ones before.
        whole: false,
      });
      ({ closed, last: open } = doc.blocks.parts);
      lastOpen = doc.blocks.lastOpen;
    } catch {
      // A text the formatter cannot take is shown as it is.
      doc.blocks = new MarkdownBlocks();
      closed = [];
      open = [{ type: "element", tagName: "p", properties: {}, children: [{ type: "text", value: ask.text }] }];
    }
    let from = 0;
    while (from < doc.sent.length && from < closed.length && doc.sent[from] === closed[from]) from += 1;
    let to = from;
    for (let chars = 0; to < closed.length && (to === from || chars + closed[to].source.length <= REPLY_CHARS); to++)
      chars += closed[to].source.length;
    const more = !ask.once && to < closed.length;
    if (!more) to = closed.length;
    doc.sent = closed.slice(0, to);
    if (ask.once) this.#docs.delete(ask.doc);
    const reply: FormatReply = {
      kind: "formatted",
      doc: ask.doc,
      seq: ask.seq,
      text: ask.text,
      closedFrom: from,
      closed: closed.slice(from, to),
      open: more ? [] : open,
      lastOpen: !more && lastOpen,
    };
    if (more) reply.more = true;
    return reply;
  }
}
