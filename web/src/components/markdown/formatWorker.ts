// The formatting worker: Markdown is parsed, converted and its math typeset off the page's thread.
import type { Ask, Reply } from "./formatProtocol";
import { Formatting } from "./formatting";

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Ask>) => void) | null;
  postMessage(message: Reply): void;
};

const formatting = new Formatting();

scope.onmessage = (e) => {
  const reply = formatting.answer(e.data);
  if (reply) scope.postMessage(reply);
};
