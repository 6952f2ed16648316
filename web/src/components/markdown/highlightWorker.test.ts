// The worker's side of highlighting: an ask is answered by its id, with the core's tokens or words.
import { serveEngineFromDisk } from "~/test/engineFile";
import { MAX_LINE } from "./highlightCore";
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

it("gives the same tokens however long the thread is held up, and a line too long to colour as it is", async () => {
  const code = "def total(xs):\n    out = 0\n    for x in xs:\n        out += x\n    return out";
  const long = `x = "${"a".repeat(MAX_LINE)}"`;
  const tokens = async (id: number, text: string) => {
    ask({ id, code: text, lang: "python", theme: "one-light" });
    await vi.waitFor(() => expect(answers.some((a) => a.id === id)).toBe(true), { timeout: 20000 });
    const answer = answers.find((a) => a.id === id)!;
    if (!("result" in answer)) throw new Error(answer.error);
    return answer.result.lines;
  };
  const calm = await tokens(20, code);
  // Each look at the clock finds another second gone, as on a machine busy with a model.
  let now = Date.now();
  const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 1000));
  const held = await tokens(21, code);
  clock.mockRestore();
  expect(held).toEqual(calm);
  expect(calm[0].map((t) => t.content)).toEqual(["def", " ", "total", "(", "xs", "):"]);

  const lines = await tokens(22, `${long}\n${code}`);
  expect(lines[0]).toEqual([expect.objectContaining({ content: long, color: "" })]);
  expect(lines.slice(1).map((l) => l.map((t) => t.content))).toEqual(calm.map((l) => l.map((t) => t.content)));
});
