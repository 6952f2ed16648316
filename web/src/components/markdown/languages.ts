// The language names that a code block accepts, and the label shown for each.
import standardLanguages from "virtual:language-names";
import { OWN_GRAMMARS } from "./grammars";

export const PLAIN = "text";

// A Map, not an object literal: a fence's language is outside text, and "constructor" or
// "__proto__" must not reach Object.prototype.
const OWN_NAMES = new Map([
  ["chatml", "chatml"],
  ["go-template", "go-template"],
  ["gotmpl", "go-template"],
  ["text/template", "go-template"],
  ["modelfile", "modelfile"],
  ["ollama-template", "ollama-template"],
  ["ollama/template", "ollama-template"],
]);

const PLAIN_NAMES = new Set(["", "text", "txt", "plain", "plaintext"]);

/** Display names of the standard bundle, by identifier and by alias. */
const STANDARD = new Map<string, string>();
for (const info of standardLanguages) {
  STANDARD.set(info.id, info.name);
  for (const alias of info.aliases) STANDARD.set(alias, info.name);
}

const OWN_LABELS = new Map(OWN_GRAMMARS.map((g) => [g.name, g.displayName ?? g.name]));

/** The language used for what the caller wrote: any letter case, blanks around ignored. */
export function normalizeLang(lang: string | undefined | null): string {
  const key = (lang ?? "").trim().toLowerCase();
  if (PLAIN_NAMES.has(key)) return PLAIN;
  const own = OWN_NAMES.get(key);
  if (own !== undefined) return own;
  if (STANDARD.has(key)) return key;
  return PLAIN;
}

export function isOwnLanguage(lang: string): boolean {
  return OWN_LABELS.has(lang);
}

/** The label of a language in use: "Plain Text", a display name, or the identifier itself. */
export function languageLabel(lang: string): string {
  if (lang === PLAIN) return "Plain Text";
  return OWN_LABELS.get(lang) ?? STANDARD.get(lang) ?? lang;
}
