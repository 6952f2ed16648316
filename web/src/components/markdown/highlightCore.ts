// The syntax highlighter itself, created on first use with its WebAssembly engine: it runs in the
// highlighting worker, or in the page where no worker is made (the tests).
import { createHighlighterCore, type HighlighterCore, type ThemedToken } from "shiki/core";
import { createOnigurumaEngine } from "shiki/engine/oniguruma";
import { bundledLanguages } from "shiki/langs";
import { bundledThemes } from "shiki/themes";
import onigWasm from "shiki-onig.wasm?url";
import { OWN_GRAMMARS } from "./grammars";
import { isOwnLanguage, PLAIN } from "./languages";

export type ThemeName = "one-light" | "tokyo-night";

export interface Highlighted {
  lines: ThemedToken[][];
  /** The language actually used: "text" when the asked one could not be loaded. */
  lang: string;
  background: string | undefined;
}

/**
 * Lines at least this long are shown as they are, in one plain token: the grammars' work grows
 * faster than a line's length (about a second for 20,000 characters of C++ or Markdown).
 */
export const MAX_LINE = 10_000;

let instance: Promise<HighlighterCore> | undefined;

function highlighter(): Promise<HighlighterCore> {
  instance ??= createHighlighterCore({
    themes: [bundledThemes["one-light"], bundledThemes["tokyo-night"]],
    langs: OWN_GRAMMARS,
    // Fetched as a file of its own, the engine compiles while it streams in, off the main thread;
    // the bundled alternative unpacks it from a script in one long task.
    engine: createOnigurumaEngine(fetch(onigWasm)),
  });
  return instance;
}

/** Creates the highlighter ahead of its first use. */
export function prepareCore(): void {
  void highlighter().catch(() => {});
}

const loading = new Map<string, Promise<boolean>>();

/** Loads a standard grammar once; false when it cannot be loaded. */
function ensureLanguage(hl: HighlighterCore, lang: string): Promise<boolean> {
  if (lang === PLAIN || isOwnLanguage(lang) || hl.getLoadedLanguages().includes(lang)) {
    return Promise.resolve(true);
  }
  let pending = loading.get(lang);
  if (!pending) {
    const importer = Object.hasOwn(bundledLanguages, lang)
      ? bundledLanguages[lang as keyof typeof bundledLanguages]
      : undefined;
    pending = importer
      ? hl.loadLanguage(importer).then(
          () => true,
          () => false,
        )
      : Promise.resolve(false);
    loading.set(lang, pending);
  }
  return pending;
}

/**
 * Highlights code; the language falls back to plain text when its grammar does not load. `turn`
 * runs before the tokens are made (in the page: a task of their own).
 */
export async function highlightCode(
  code: string,
  lang: string,
  theme: ThemeName,
  turn?: () => Promise<void>,
): Promise<Highlighted> {
  const hl = await highlighter();
  const used = (await ensureLanguage(hl, lang)) ? lang : PLAIN;
  if (turn) await turn();
  // No time limit: a clock-based cut-off (the library's default) leaves the rest of a line, and the
  // lines after it, in the wrong colours whenever the thread is held up, as it is on a machine busy
  // running a model. The length cap bounds the work instead, the same on every machine.
  const result = hl.codeToTokens(code, { lang: used, theme, tokenizeTimeLimit: 0, tokenizeMaxLineLength: MAX_LINE });
  return { lines: result.tokens, lang: used, background: result.bg };
}
