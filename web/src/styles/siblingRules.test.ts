// The engine restyles an element's whole subtree when it stops or starts being its parent's last
// child, for every parent whose children some rule tests with :last-child. The spacing utilities
// below compile to a rule whose subject is any child (a child combinator whose subject is
// `:not(:last-child)`), which makes every element of the page such a parent: a streamed answer's
// caret coming or going then restyled the whole answer (90-140 ms for 60 KB). Spacing is written
// with `gap` instead.
import { describe, expect, it } from "vitest";

interface Fs {
  readdirSync(path: string, options: { withFileTypes: true }): { name: string; isDirectory(): boolean }[];
  readFileSync(path: string, encoding: "utf8"): string;
}

/** The interface's sources (the suite runs in the web directory), tests left out. */
function sources(fs: Fs, dir: string): string[] {
  const out: string[] = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const path = `${dir}/${entry.name}`;
    if (entry.isDirectory()) out.push(...sources(fs, path));
    else if (/\.(tsx?|css)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) out.push(path);
  }
  return out;
}

/** Tailwind utilities whose rule's subject is any child, tested with :last-child. */
const ANY_CHILD_UTILITIES = /(?:^|[\s"'`:])-?(?:space-[xy]|divide-[xy])(?:-[\w.[\]]+)?(?=[\s"'`]|$)/m;
/** Hand-written rules of the same kind: a last-child test on a bare universal subject. */
const ANY_CHILD_RULE = /(?:^|[\s>+~,(])(?:\*)?:(?:not\()?:?(?:last-child|last-of-type|nth-last-child)/m;

/** The CSS without the block `@layer <name> { ... }`. */
function withoutLayer(css: string, name: string): string {
  const start = css.indexOf(`@layer ${name} {`);
  if (start < 0) return css;
  let depth = 0;
  for (let i = css.indexOf("{", start); i < css.length; i++) {
    if (css[i] === "{") depth += 1;
    else if (css[i] === "}" && --depth === 0) return css.slice(0, start) + css.slice(i + 1);
  }
  return css;
}

async function nodeFs(): Promise<Fs> {
  const name: string = "node:fs";
  return (await import(/* @vite-ignore */ name)) as Fs;
}

/** The page's style sheet as the build makes it. */
async function buildPageCss(): Promise<string> {
  const fs = await nodeFs();
  const { compile } = await import("@tailwindcss/node");
  const { Scanner } = await import("@tailwindcss/oxide");
  const cwd = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
  const base = `${cwd}/src/styles`;
  const compiler = await compile(fs.readFileSync(`${base}/index.css`, "utf8"), { base, onDependency: () => {} });
  const root = compiler.root;
  const sources = [
    ...(root === "none"
      ? []
      : root === null
        ? [{ base: cwd, pattern: "**/*", negated: false }]
        : [{ ...root, negated: false }]),
    ...compiler.sources,
  ];
  return compiler.build(new Scanner({ sources }).scan());
}

let pageCss: Promise<string> | undefined;

/** The rules of the page's style sheet (each selector list with its brace), leaving out the layers named. */
async function pageRules(skipLayers: string[] = []): Promise<string[]> {
  const css = skipLayers.reduce(withoutLayer, await (pageCss ??= buildPageCss()));
  return css.match(/[^{}]*\{/g) ?? [];
}

describe("style rules", () => {
  it("never test every element for being the last child (spacing by gap, not space-* or divide-*)", async () => {
    const fs = await nodeFs();
    const offenders: string[] = [];
    for (const file of sources(fs, "src")) {
      const text = fs.readFileSync(file, "utf8");
      if (ANY_CHILD_UTILITIES.test(text)) offenders.push(`${file}: a space-* or divide-* utility`);
      if (file.endsWith(".css") && ANY_CHILD_RULE.test(text))
        offenders.push(`${file}: a :last-child rule on any child`);
    }
    expect(offenders).toEqual([]);
  });

  it("leave no such rule in the page's style sheet as the build makes it, whatever files it scans", async () => {
    const rules = await pageRules();
    expect(rules.filter((r) => ANY_CHILD_RULE.test(r.replace(/^\s+/, " ")))).toEqual([]);
  });

  it("give ::before and ::after a style only where a selector names their element", async () => {
    // A rule for every element's ::before or ::after makes the engine resolve both pseudo-elements
    // for every element at each restyle, which was about 40% of restyling a long conversation.
    // The "properties" layer is the fallback of engines without registered custom properties, under
    // an @supports that this one fails.
    const selectors = (await pageRules(["properties"])).flatMap((r) =>
      r
        .replace(/\{$/, "")
        .split(",")
        .map((s) => s.trim()),
    );
    expect(selectors.filter((s) => /^\*?::?(before|after)$/.test(s))).toEqual([]);
    // The reset still reaches the pseudo-elements of elements that have them by their classes.
    expect(selectors).toContain('[class*="after:"]::after');
  });
});
