// Builds and updates DOM from a syntax tree, element by element: unchanged nodes stay in place,
// only the parts that differ are replaced; a DOM node built from the very same tree node as
// before is not walked again. Text becomes text nodes and properties become attributes; no
// markup is ever parsed here.
import type { Element as HastElement, ElementContent, RootContent } from "hast";
import { find, html, svg } from "property-information";

type Space = "html" | "svg" | "math";

const NAMESPACES: Record<Space, string> = {
  html: "http://www.w3.org/1999/xhtml",
  svg: "http://www.w3.org/2000/svg",
  math: "http://www.w3.org/1998/Math/MathML",
};

/** Elements that a Markdown tree never needs and that could run or load something. */
const REFUSED = new Set(["script", "style", "iframe", "object", "embed", "frame", "frameset", "base", "link", "meta"]);

const URL_ATTRIBUTES = new Set(["href", "src", "xlink:href", "action", "formaction", "poster"]);

export interface CodeBlockSpec {
  code: string;
  lang?: string;
  /** The fence has not closed yet: the code is still growing. */
  open?: boolean;
}

/** How the caller stands in code blocks (a component of its own) for their elements. */
export interface PatchHooks {
  isCodeBlock(node: Node): boolean;
  createCodeBlock(spec: CodeBlockSpec): Element;
  updateCodeBlock(host: Element, spec: CodeBlockSpec): void;
}

/** A pre whose first child is a code element whose first child is text. */
function codeBlockOf(node: HastElement): CodeBlockSpec | undefined {
  if (node.tagName !== "pre") return undefined;
  const code = node.children[0];
  if (!code || code.type !== "element" || code.tagName !== "code") return undefined;
  const text = code.children[0];
  if (!text || text.type !== "text") return undefined;
  const classes = code.properties?.className;
  const langClass = Array.isArray(classes) ? classes.map(String).find((c) => c.startsWith("language-")) : undefined;
  const spec: CodeBlockSpec =
    langClass === undefined ? { code: text.value } : { code: text.value, lang: langClass.slice(9) };
  if (code.properties?.dataOpen) spec.open = true;
  return spec;
}

/** The tree node that each DOM node was last built from. */
const builtFrom = new WeakMap<Node, ElementContent>();

/**
 * Says that `node` was changed by hand (text added to it): it and its ancestors below `root` are
 * patched again by the next `patchChildren`, even from the tree nodes they were built from.
 */
export function changedByHand(node: Node, root: Node): void {
  for (let n: Node | null = node; n && n !== root; n = n.parentNode) builtFrom.delete(n);
}

/** Relative addresses and the web, mail and telephone schemes. */
function isSafeUrl(url: string): boolean {
  const colon = url.indexOf(":");
  if (colon < 0) return true;
  for (const stop of ["/", "?", "#"]) {
    const at = url.indexOf(stop);
    if (at >= 0 && at < colon) return true;
  }
  return /^(?:https?|mailto|tel):/i.test(url);
}

/** An absolute web address with a host, a mail address or a telephone number. */
function isOutsideLink(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "http:" || parsed.protocol === "https:") return parsed.host !== "";
  return parsed.protocol === "mailto:" || parsed.protocol === "tel:";
}

function attributesOf(node: HastElement, space: Space): Map<string, string> {
  const schema = space === "svg" ? svg : html;
  const out = new Map<string, string>();
  for (const [prop, value] of Object.entries(node.properties ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    const info = find(schema, prop);
    const name = info.attribute;
    if (/^on/i.test(name) || name === "xmlns" || name.startsWith("xmlns:")) continue;
    const text =
      value === true ? "" : Array.isArray(value) ? value.join(info.commaSeparated ? ", " : " ") : String(value);
    if (URL_ATTRIBUTES.has(name.toLowerCase()) && !isSafeUrl(text)) continue;
    out.set(name, text);
  }
  if (node.tagName === "a" && space === "html") {
    // A link never navigates the window: an outside address opens in the system's browser (the
    // opener takes links with target "_blank"); any other address is left out, the text stays.
    const href = out.get("href");
    out.delete("target");
    if (href !== undefined && isOutsideLink(href)) {
      out.set("target", "_blank");
      out.set("rel", "noopener noreferrer");
    } else {
      out.delete("href");
    }
  }
  return out;
}

function patchAttributes(el: Element, wanted: Map<string, string>): void {
  for (const attr of [...el.attributes]) {
    if (!wanted.has(attr.name)) el.removeAttribute(attr.name);
  }
  for (const [name, value] of wanted) {
    if (el.getAttribute(name) !== value) {
      try {
        el.setAttribute(name, value);
      } catch {
        // A name that the DOM does not accept as an attribute: left out.
      }
    }
  }
}

function patchNode(existing: ChildNode | null, node: ElementContent, space: Space, hooks: PatchHooks): Node {
  if (existing && builtFrom.get(existing) === node) return existing;
  const built = buildNode(existing, node, space, hooks);
  builtFrom.set(built, node);
  return built;
}

function buildNode(existing: ChildNode | null, node: ElementContent, space: Space, hooks: PatchHooks): Node {
  if (node.type === "text") {
    if (existing && existing.nodeType === Node.TEXT_NODE) {
      const text = existing as Text;
      if (text.data !== node.value) text.data = node.value;
      return text;
    }
    return document.createTextNode(node.value);
  }
  const el = node as HastElement;
  const spec = space === "html" ? codeBlockOf(el) : undefined;
  if (spec) {
    if (existing && hooks.isCodeBlock(existing)) {
      hooks.updateCodeBlock(existing as Element, spec);
      return existing;
    }
    return hooks.createCodeBlock(spec);
  }
  const tag = el.tagName;
  if (REFUSED.has(tag.toLowerCase())) {
    return existing && existing.nodeType === Node.TEXT_NODE && (existing as Text).data === ""
      ? existing
      : document.createTextNode("");
  }
  const inner: Space = tag === "svg" ? "svg" : tag === "math" ? "math" : space;
  const ns = NAMESPACES[inner];
  let target: Element;
  if (
    existing instanceof Element &&
    existing.namespaceURI === ns &&
    existing.localName === tag &&
    !hooks.isCodeBlock(existing)
  ) {
    target = existing;
  } else {
    target = inner === "html" ? document.createElement(tag) : document.createElementNS(ns, tag);
  }
  patchAttributes(target, attributesOf(el, inner));
  patchChildren(target, el.children, inner, hooks);
  return target;
}

/**
 * Makes `parent`'s children match `nodes`, position by position; `last`, when it is the parent's
 * last child, stays so, untouched.
 */
export function patchChildren(
  parent: Element,
  nodes: readonly (RootContent | ElementContent)[],
  space: Space,
  hooks: PatchHooks,
  last?: ChildNode,
): void {
  const end = last && parent.lastChild === last ? last : null;
  let index = 0;
  for (const node of nodes) {
    if (node.type !== "text" && node.type !== "element") continue;
    const found = parent.childNodes[index] ?? null;
    const existing = found === end ? null : found;
    const next = patchNode(existing, node, space, hooks);
    if (next !== existing) {
      if (existing) parent.replaceChild(next, existing);
      else parent.insertBefore(next, end);
    }
    index += 1;
  }
  const keep = end ? index + 1 : index;
  while (parent.childNodes.length > keep) parent.removeChild(end ? end.previousSibling! : parent.lastChild!);
}
