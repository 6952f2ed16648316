// @vitest-environment node
// The formatting worker's code, where it runs: without a DOM.
import { renderWhole } from "./blocks";
import { joinBlocks, type ClosedBlock, type FormatReply, type HastNodes } from "./formatProtocol";
import { Formatting, REPLY_CHARS } from "./formatting";

/** What the page keeps of one doc's replies, as MarkdownBlock does. */
function page() {
  const closed: ClosedBlock[] = [];
  let open: HastNodes = [];
  let text = "";
  return {
    take(r: FormatReply) {
      closed.length = r.closedFrom;
      closed.push(...r.closed);
      open = r.open;
      text = r.text;
      return r;
    },
    nodes: () => joinBlocks(closed, open),
    closed,
    text: () => text,
  };
}

/** Asks until the reply has no more blocks to come. */
function formatAll(f: Formatting, p: ReturnType<typeof page>, doc: number, text: string, streaming: boolean) {
  let seq = 0;
  let r: FormatReply;
  do {
    r = p.take(f.answer({ kind: "format", doc, seq: ++seq, text, streaming, breaks: false, key: "k" }) as FormatReply);
  } while (r.more);
  return r;
}

const LATE = [
  "Intro with *emphasis*.\n\n```python\n",
  "def f(x):\n",
  "    return x * 2\n",
  "\n",
  "print(f(2))\n```\n\nThen math:\n\n$$\n\\frac{a}{",
  "b}\n",
  "$$\n\n| a | b |\n|---|---|\n| 1 | $x^2$ |\n\nThe end.",
].join("");

describe("the formatting worker", () => {
  it("sends each closed block once, and ends a stream as the one-shot render, with a fence and math closing late", () => {
    for (const size of [1, 5, 13, 40]) {
      const f = new Formatting();
      const p = page();
      const sent = new Set<ClosedBlock>();
      for (let at = size; at < LATE.length + size; at += size) {
        const r = formatAll(f, p, 1, LATE.slice(0, Math.min(at, LATE.length)), true);
        for (const block of r.closed) {
          expect(sent.has(block)).toBe(false);
          sent.add(block);
        }
      }
      formatAll(f, p, 1, LATE, false);
      expect(p.nodes()).toEqual(renderWhole(LATE));
      expect(p.closed.map((b) => b.source).join("")).toBe(LATE.slice(0, p.closed.map((b) => b.source).join("").length));
    }
  });

  it("starts over from the changed block when an earlier block is edited, keeping the page's mirror right", () => {
    const f = new Formatting();
    const p = page();
    const before = "First *block*.\n\nSecond block.\n\n- a list\n- of two\n\nTail being wri";
    const after = "First *block*, edited.\n\nSecond block.\n\n- a list\n- of two\n\nTail being written";
    formatAll(f, p, 1, before, true);
    expect(p.closed.length).toBeGreaterThan(1);
    const r = formatAll(f, p, 1, after, true);
    expect(r.closedFrom).toBe(0);
    formatAll(f, p, 1, after, false);
    expect(p.nodes()).toEqual(renderWhole(after));
  });

  it("sends a long text in pieces of blocks, the open part with the last", () => {
    const text = Array.from({ length: 400 }, (_, i) => `Paragraph ${i} with $x_{${i}}$ and **bold** words.`).join(
      "\n\n",
    );
    const f = new Formatting();
    const p = page();
    const replies: FormatReply[] = [];
    let seq = 0;
    let r: FormatReply;
    do {
      r = p.take(
        f.answer({ kind: "format", doc: 3, seq: ++seq, text, streaming: false, breaks: false }) as FormatReply,
      );
      replies.push(r);
    } while (r.more);
    expect(replies.length).toBeGreaterThan(1);
    for (const piece of replies.slice(0, -1)) {
      expect(piece.open).toEqual([]);
      expect(piece.closed.reduce((n, b) => n + b.source.length, 0)).toBeLessThanOrEqual(REPLY_CHARS);
    }
    expect(p.nodes()).toEqual(renderWhole(text));
  });

  it("keeps docs apart, forgets a dropped one, and answers an ask made once whole", () => {
    const f = new Formatting();
    const a = page();
    const b = page();
    // "One." is closed by the complete line after it; the rest waits.
    formatAll(f, a, 1, "One.\n\nTwo.\n\nThr", true);
    formatAll(f, b, 2, "Other.\n\nMore text\nand", true);
    const next = formatAll(f, a, 1, "One.\n\nTwo.\n\nThree.\n\n", true);
    expect([next.closedFrom, next.closed.map((c) => c.source)]).toEqual([1, ["Two.\n\n"]]);
    expect(b.closed.map((c) => c.source)).toEqual(["Other.\n\n"]);
    f.answer({ kind: "drop", doc: 1 });
    expect(formatAll(f, a, 1, "One.\n\nTwo.\n\nThree.\n\nFour", true).closedFrom).toBe(0);
    const long = Array.from({ length: 400 }, (_, i) => `Line ${i} of a long text.`).join("\n\n");
    const once = f.answer({ kind: "format", doc: 9, seq: 1, text: long, streaming: false, breaks: false, once: true });
    expect((once as FormatReply).more).toBeUndefined();
    expect(joinBlocks((once as FormatReply).closed, (once as FormatReply).open)).toEqual(renderWhole(long));
  });

  it("warms up with a sample of what it formats, and gives its pieces for a layout ahead", () => {
    const reply = new Formatting().answer({ kind: "warm" });
    expect(reply).toMatchObject({ kind: "warmed" });
    expect((reply as { samples: HastNodes[] }).samples.length).toBeGreaterThan(0);
  });
});
