// KaTeX's markup read back into a syntax tree, in the formatting worker (which has no DOM):
// rehype-katex renders math to markup text and reads it with this module's `fromHtmlIsomorphic`
// (the bundle resolves that package here). KaTeX writes a small, regular part of HTML: elements
// with quoted attributes, empty elements closed with "/>", and text with character references.
// A reader of that part stands in for a whole HTML parser, which held some 13 MiB of the worker's
// memory and a third of its code. The elements are made as the HTML parser's tree adapter makes
// them (hastscript), so the trees are the same.
import { decodeNamedCharacterReference } from "decode-named-character-reference";
import type { ElementContent, Properties, Root } from "hast";
import { h } from "hastscript";

interface Open {
  tagName: string;
  properties: Properties;
  children: ElementContent[];
}

const ATTRIBUTE = /\s*([^\s"'<>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/y;
const TAG_NAME = /[A-Za-z][^\s/>]*/y;
const REFERENCE = /&(?:#[xX]([0-9A-Fa-f]+)|#([0-9]+)|([A-Za-z][A-Za-z0-9]*));/g;

/** Text with its character references decoded; a reference that names nothing stays as written. */
function decode(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(
    REFERENCE,
    (whole, hex: string | undefined, dec: string | undefined, name: string | undefined) => {
      if (name !== undefined) {
        const decoded = decodeNamedCharacterReference(name);
        return decoded === false ? whole : decoded;
      }
      const code = Number.parseInt(hex ?? dec ?? "", hex === undefined ? 10 : 16);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)
        ? String.fromCodePoint(code)
        : "\uFFFD";
    },
  );
}

function pushText(into: ElementContent[], value: string): void {
  if (!value) return;
  const last = into[into.length - 1];
  if (last && last.type === "text") last.value += value;
  else into.push({ type: "text", value });
}

/** Reads markup as KaTeX writes it into the nodes of a fragment. */
export function fromHtmlIsomorphic(markup: string, _options?: { fragment?: boolean }): Root {
  // Line ends as the HTML parser reads them.
  const value = markup.replace(/\r\n?/g, "\n");
  const root: Open = { tagName: "", properties: {}, children: [] };
  const stack: Open[] = [root];
  const close = (): void => {
    const open = stack.pop()!;
    stack[stack.length - 1].children.push(h(open.tagName, open.properties, open.children));
  };
  let at = 0;
  while (at < value.length) {
    const lt = value.indexOf("<", at);
    const textEnd = lt < 0 ? value.length : lt;
    pushText(stack[stack.length - 1].children, decode(value.slice(at, textEnd)));
    if (lt < 0) break;
    at = lt + 1;
    if (value[at] === "/") {
      const gt = value.indexOf(">", at);
      const name = value
        .slice(at + 1, gt < 0 ? value.length : gt)
        .trim()
        .toLowerCase();
      at = gt < 0 ? value.length : gt + 1;
      const depth = stack.map((o) => o.tagName).lastIndexOf(name);
      if (depth > 0) while (stack.length > depth) close();
      continue;
    }
    TAG_NAME.lastIndex = at;
    const tag = TAG_NAME.exec(value);
    if (!tag) {
      pushText(stack[stack.length - 1].children, "<");
      continue;
    }
    at = TAG_NAME.lastIndex;
    const properties: Properties = {};
    for (;;) {
      ATTRIBUTE.lastIndex = at;
      const attribute = ATTRIBUTE.exec(value);
      if (!attribute) break;
      at = ATTRIBUTE.lastIndex;
      const name = attribute[1].toLowerCase();
      // As the HTML parser's adapter: no names that the properties' prototype has.
      if (!(name in properties) && !(name in Object.prototype)) {
        properties[name] = decode(attribute[2] ?? attribute[3] ?? attribute[4] ?? "");
      }
    }
    while (at < value.length && /\s/.test(value[at])) at++;
    const selfClosing = value[at] === "/";
    const gt = value.indexOf(">", at);
    at = gt < 0 ? value.length : gt + 1;
    stack.push({ tagName: tag[0].toLowerCase(), properties, children: [] });
    if (selfClosing) close();
  }
  while (stack.length > 1) close();
  return { type: "root", children: root.children };
}
