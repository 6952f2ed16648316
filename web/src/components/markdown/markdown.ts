// Markdown text to a syntax tree: CommonMark with the GitHub extensions and dollar math typeset
// as MathML. Raw HTML in the text is dropped by the conversion, never rendered.
import type { Root } from "hast";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkMath)
  .use(remarkRehype)
  .use(rehypeKatex, { output: "mathml" })
  .freeze();

export function markdownToHast(text: string): Root {
  return processor.runSync(processor.parse(text)) as Root;
}
