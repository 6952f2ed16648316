// The highlighting worker: grammars load and compile, and tokens are made, off the page's thread.
import { highlightCode, prepareCore, type Highlighted, type ThemeName } from "./highlightCore";

export interface HighlightAsk {
  id: number;
  code: string;
  lang: string;
  theme: ThemeName;
}
export type HighlightAnswer = { id: number; result: Highlighted } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<HighlightAsk | "prepare">) => void) | null;
  postMessage(message: HighlightAnswer): void;
};

scope.onmessage = (e) => {
  const ask = e.data;
  if (ask === "prepare") return prepareCore();
  highlightCode(ask.code, ask.lang, ask.theme).then(
    (result) => scope.postMessage({ id: ask.id, result }),
    (err: unknown) => scope.postMessage({ id: ask.id, error: String((err as Error | undefined)?.message ?? err) }),
  );
};
