// The worker's side of highlighting: an ask is answered by its id, with the core's tokens or words.
import { serveEngineFromDisk } from "~/test/engineFile";
import type { HighlightAnswer } from "./highlightWorker";

await serveEngineFromDisk();

const answers: HighlightAnswer[] = [];
vi.spyOn(window, "postMessage").mockImplementation((message: unknown) => void answers.push(message as HighlightAnswer));
await import("./highlightWorker");

const ask = (data: unknown) => window.onmessage!(new MessageEvent("message", { data }));

it("answers each ask by its id: tokens in the language asked, plain text for an unknown one", async () => {
  ask("prepare");
  ask({ id: 7, code: "let a = 1;", lang: "js", theme: "tokyo-night" });
  ask({ id: 8, code: "plain words", lang: "no-such-language", theme: "one-light" });
  await vi.waitFor(() => expect(answers).toHaveLength(2), { timeout: 20000 });
  const byId = new Map(answers.map((a) => [a.id, a]));
  const js = byId.get(7)!;
  const plain = byId.get(8)!;
  if (!("result" in js) || !("result" in plain)) throw new Error("an ask failed");
  expect(js.result.lang).toBe("js");
  expect(js.result.lines[0].map((t) => t.content).join("")).toBe("let a = 1;");
  expect(new Set(js.result.lines[0].map((t) => t.color)).size).toBeGreaterThan(1);
  expect(plain.result.lang).toBe("text");
  expect(plain.result.lines[0].map((t) => t.content).join("")).toBe("plain words");
});
