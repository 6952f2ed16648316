// KaTeX's markup as this reader reads it and as a whole HTML parser (parse5) reads it.
import { fromHtml } from "hast-util-from-html";
import katex from "katex";
import { fromHtmlIsomorphic } from "./katexMarkup";

/** The nodes without the HTML parser's source positions. */
function nodes(tree: { children: unknown[] }): unknown {
  return JSON.parse(JSON.stringify(tree.children, (key, value: unknown) => (key === "position" ? undefined : value)));
}

const MATH = [
  "e^{i\\pi} = -1",
  "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}",
  "\\sqrt[3]{x} + \\left( \\frac{a}{b} \\right)^2",
  "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}",
  "\\begin{aligned} a &= b + c \\\\ &< d \\end{aligned}",
  "f(x) = \\begin{cases} 0 & x < 0 \\\\ 1 & x \\geq 0 \\end{cases}",
  "\\text{if } a < b \\text{ and } c > d \\text{, \"quoted\" & 'single'}",
  "\\mathbb{R} \\to \\mathcal{C}, \\quad \\operatorname{argmax}_x \\hat{y} \\, \\; \\!",
  "\\alpha\\beta\\gamma — ü ∑ 🙂",
  "\\frac{",
  "\\unknowncommand{x}",
  "\\href{https://example.org}{link}",
  "a \\over b \\atop c",
  "x\r\ny",
];

describe("KaTeX's markup read back", () => {
  it.each(
    MATH.flatMap(
      (tex) =>
        [
          [tex, false],
          [tex, true],
        ] as const,
    ),
  )("%j (display %s) reads as the HTML parser reads it", (tex, displayMode) => {
    const markup = katex.renderToString(tex, {
      output: "mathml",
      maxSize: 20,
      maxExpand: 1000,
      trust: false,
      displayMode,
      throwOnError: false,
      strict: "ignore",
    });
    expect(nodes(fromHtmlIsomorphic(markup, { fragment: true }))).toEqual(nodes(fromHtml(markup, { fragment: true })));
  });

  it.each([
    [
      '<span class="a b" title="x &amp; &lt;y&gt; &quot;z&quot; &#x27;q&#39;">t &nbsp;&copy; &unknown; &#0; &#x1F642;</span>',
      "references",
    ],
    ['<math><mrow><mspace width="1em"/><mi>x</mi></mrow></math>', "an empty element closed with />"],
    ["<mrow><mi>x</mrow>", "an element left open"],
    ["a < b", "a lone <"],
    ["<span data-x=\"1\" class=plain title='single' hidden>t</span>", "unquoted, single-quoted and bare attributes"],
  ])("%j (%s) reads as the HTML parser reads it", (markup) => {
    expect(nodes(fromHtmlIsomorphic(markup, { fragment: true }))).toEqual(nodes(fromHtml(markup, { fragment: true })));
  });
});
