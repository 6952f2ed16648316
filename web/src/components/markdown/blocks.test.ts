import type { Element, RootContent } from "hast";
import { BlockCache, MarkdownBlocks, renderWhole, type HastNodes } from "./blocks";
import { PLAIN_PROMPT_CHARS } from "./formatProtocol";

/** The tree without source positions, for comparing renders. */
function plain(nodes: HastNodes): unknown {
  return JSON.parse(JSON.stringify(nodes, (k, v) => (k === "position" ? undefined : v)));
}

/** Renders `text` in chunks of the given sizes, as a stream would, then once more as final. */
function streamed(text: string, sizes: number[], cache = new BlockCache(1000)) {
  const blocks = new MarkdownBlocks();
  const renders: HastNodes[] = [];
  let at = 0;
  let i = 0;
  while (at < text.length) {
    at = Math.min(text.length, at + sizes[i++ % sizes.length]);
    renders.push(blocks.render(text.slice(0, at), { cacheKey: "7", streaming: true, cache }));
  }
  const final = blocks.render(text, { cacheKey: "7", cache });
  return { blocks, renders, final, cache };
}

function elements(nodes: HastNodes): Element[] {
  const out: Element[] = [];
  const walk = (n: RootContent | Element["children"][number]) => {
    if (n.type !== "element") return;
    out.push(n);
    n.children.forEach(walk);
  };
  nodes.forEach(walk);
  return out;
}

const textOf = (e: Element | undefined) => e?.children.map((c) => (c.type === "text" ? c.value : "")).join("");

const codes = (nodes: HastNodes) => elements(nodes).filter((e) => e.tagName === "code" && elements([e]).length === 1);

const DOCUMENTS: [string, string][] = [
  [
    "headings, lists and paragraphs",
    "# Title\n\nSome *text* with `code`.\n\n- one\n- two\n\n  still two\n- three\n\n1. first\n2. second\n\nSetext\n======\n\nend",
  ],
  [
    "fences, closed and unclosed, with languages",
    "Intro:\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n~~~python\nprint('x')\n~~~\n\n    indented\n    code\n\n```rust\nfn main() {}\n",
  ],
  [
    "inline and display math",
    "Euler: $e^{i\\pi} + 1 = 0$ and $5 and $10.\n\n$$\n\\int_0^1 x\\,dx = \\frac12\n$$\n\n```math\na^2+b^2\n```\n\nafter",
  ],
  [
    "tables, quotes, rules and raw HTML",
    "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n> quoted\nlazy line\n\n---\n\n<div>dropped</div>\n\n- [x] done\n- [ ] todo\n\n~~gone~~ www.example.com",
  ],
  ["a list that holds code", "Steps:\n\n1. Install:\n   ```sh\n   npm ci\n   ```\n2. Run it\n\nDone."],
];

describe("Markdown blocks", () => {
  it("show a prompt longer than the limit as typed, at once; a shorter one and a long answer are formatted", () => {
    // A pasted log: many lines with brackets, on which the parser's time grows faster than the text.
    const line = (i: number) => `  worker[${i % 17}] *batch* ${i} in [${i}] ms\n`;
    let log = "";
    for (let i = 0; log.length <= PLAIN_PROMPT_CHARS; i++) log += line(i);
    log += "\nend";
    const shown = renderWhole(log, true);
    // One paragraph of the text as typed: nothing of it parsed.
    expect(plain(shown)).toEqual([
      {
        type: "element",
        tagName: "p",
        properties: { className: ["plain-text"] },
        children: [{ type: "text", value: log }],
      },
    ]);
    const cache = new BlockCache(100);
    expect(plain(new MarkdownBlocks().render(log, { cacheKey: "1", breaks: true, cache }))).toEqual(plain(shown));
    expect(plain(new MarkdownBlocks().render(log, { cacheKey: "2", breaks: true, streaming: true, cache }))).toEqual(
      plain(shown),
    );
    const short = log.slice(0, PLAIN_PROMPT_CHARS);
    expect(elements(renderWhole(short, true)).some((e) => e.tagName === "em")).toBe(true);
    expect(elements(renderWhole(log, false)).some((e) => e.tagName === "em")).toBe(true);
  });

  it.each(DOCUMENTS)("end as the one-shot render when streamed in chunks: %s", (_, text) => {
    for (const sizes of [[1], [3, 7, 2], [17], [64]]) {
      const { final } = streamed(text, sizes);
      expect(plain(final)).toEqual(plain(renderWhole(text)));
    }
  });

  it("parses a closed block once: later renders reuse its nodes", () => {
    const text = "First paragraph.\n\n```js\nlet a = 1;\n```\n\nThird line\nfourth, growing";
    const { renders } = streamed(text, [1]);
    // From the fence's first line on, the paragraph before it is closed; after the closing
    // fence and the next line, so is the fence.
    const paragraphFrom = text.indexOf("```js\n") + "```js\n".length - 1;
    const paragraph = renders[paragraphFrom][0];
    expect(renders.slice(paragraphFrom).every((r) => r[0] === paragraph)).toBe(true);
    const fenceFrom = text.indexOf("fourth") - 1;
    const fence = renders.at(-1)![2];
    expect(fence).toMatchObject({ tagName: "pre" });
    expect(renders[fenceFrom - 1][2]).not.toBe(fence);
    expect(renders.slice(fenceFrom).every((r) => r[2] === fence)).toBe(true);
  });

  it("renders an edit inside an earlier block like a fresh text, keeping the blocks after it", () => {
    const cache = new BlockCache(1000);
    const blocks = new MarkdownBlocks();
    const before = "Alpha *one*.\n\nBeta two.\n\n- gamma\n- delta\n\nomega";
    const after = "Alpha *uno*, edited.\n\nBeta two.\n\n- gamma\n- delta\n\nomega";
    const a = blocks.render(before, { cacheKey: "3", cache });
    const b = blocks.render(after, { cacheKey: "3", cache });
    expect(plain(b)).toEqual(plain(renderWhole(after)));
    expect(b[2]).toBe(a[2]);
    expect(b[4]).toBe(a[4]);
    expect(b[0]).not.toBe(a[0]);
  });

  it("keeps a fence open, unhighlighted, until it closes; the code matches the parser at every step", () => {
    const text = "Look:\n\n```ts\nconst x: number = 1;\nconst y = x\n  + 2;\n```\n\nand more";
    const blocks = new MarkdownBlocks();
    const states: (boolean | undefined)[] = [];
    for (let at = 1; at <= text.length; at++) {
      const prefix = text.slice(0, at);
      const shown = blocks.render(prefix, { cacheKey: "9", streaming: true, cache: new BlockCache(100) });
      const code = codes(shown)[0];
      const whole = codes(renderWhole(prefix))[0];
      expect(textOf(code)).toBe(textOf(whole));
      expect(code?.properties.className).toEqual(whole?.properties.className);
      if (code) states.push(code.properties.dataOpen as boolean | undefined);
    }
    // Open while the fence grows, closed from the closing fence's line break on.
    const closedAt = states.indexOf(undefined);
    expect(closedAt).toBeGreaterThan(0);
    expect(states.slice(0, closedAt).every((s) => s === true)).toBe(true);
    expect(states.slice(closedAt).every((s) => s === undefined)).toBe(true);
  });

  it("typesets math only once its block has closed, also when it spans chunks", () => {
    const blocks = new MarkdownBlocks();
    const cache = new BlockCache(100);
    const render = (text: string) => blocks.render(text, { cacheKey: "5", streaming: true, cache });
    const tags = (nodes: HastNodes) => elements(nodes).map((e) => e.tagName);
    expect(tags(render("$$\n\\frac{1}"))).not.toContain("math");
    const open = render("$$\n\\frac{1}{2}\n$");
    expect(tags(open)).not.toContain("math");
    expect(elements(open).some((e) => String(e.properties.className).includes("math-pending"))).toBe(true);
    const closed = render("$$\n\\frac{1}{2}\n$$\n\nNext with $x");
    expect(tags(closed)).not.toContain("math");
    const followed = render("$$\n\\frac{1}{2}\n$$\n\nNext with $x$\nand $y");
    expect(tags(followed)).toContain("math");
    expect(tags([followed.at(-1)!])).not.toContain("math");
    const final = blocks.render("$$\n\\frac{1}{2}\n$$\n\nNext with $x$", { cacheKey: "5", cache });
    expect(plain(final)).toEqual(plain(renderWhole("$$\n\\frac{1}{2}\n$$\n\nNext with $x$")));
  });

  it("renders a text with definitions in one piece, so references reach across blocks", () => {
    const text = "See [the docs][d] and a note[^1].\n\nMore text.\n\n[d]: https://example.com/docs\n\n[^1]: The note.";
    const { final, renders } = streamed(text, [4]);
    expect(plain(final)).toEqual(plain(renderWhole(text)));
    const link = elements(final).find((e) => e.tagName === "a");
    expect(link?.properties.href).toBe("https://example.com/docs");
    expect(plain(renders.at(-1)!)).toEqual(plain(renderWhole(text)));
  });

  it("keeps a prompt's breaks apart from the plain render of the same key, block by block as in one piece", () => {
    const cache = new BlockCache(100);
    const text = "line one\nline two\n\n<b>raw</b>\nafter\n\n> quoted\n> twice";
    const blocks = new MarkdownBlocks();
    const withBreaks = blocks.render(text, { cacheKey: "4", breaks: true, cache });
    expect(plain(withBreaks)).toEqual(plain(renderWhole(text, true)));
    expect(elements(withBreaks).filter((e) => e.tagName === "br")).toHaveLength(3);
    const plainText = blocks.render(text, { cacheKey: "4", cache });
    expect(plain(plainText)).toEqual(plain(renderWhole(text)));
    expect(elements(plainText).filter((e) => e.tagName === "br")).toHaveLength(0);
  });

  it("finds a whole final text again by its key, and forgets the least recently used", () => {
    const cache = new BlockCache(3);
    const text = "one\n\ntwo";
    const first = new MarkdownBlocks().render(text, { cacheKey: "1", cache });
    expect(new MarkdownBlocks().render(text, { cacheKey: "1", cache })).toBe(first);
    expect(new MarkdownBlocks().render(text, { cacheKey: "2", cache })).not.toBe(first);
    expect(cache.size).toBeLessThanOrEqual(3);
  });
});
