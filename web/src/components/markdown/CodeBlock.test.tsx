import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { setColorMode } from "~/stores/colorMode";
import { serveEngineFromDisk } from "~/test/engineFile";
import CodeBlock from "./CodeBlock";
import { languageLabel, normalizeLang } from "./languages";

const toasts = vi.hoisted(() => ({ success: [] as string[], error: [] as string[] }));
vi.mock("~/components/ui/toast", () => ({
  showSuccess: (t: string) => toasts.success.push(t),
  showError: (t: string) => toasts.error.push(t),
}));

const highlightMock = vi.hoisted(() => ({ failWith: undefined as unknown }));
vi.mock("./highlighter", async (original) => {
  const real = await original<typeof import("./highlighter")>();
  return {
    ...real,
    highlight: (...args: Parameters<typeof real.highlight>) =>
      highlightMock.failWith === undefined ? real.highlight(...args) : Promise.reject(highlightMock.failWith),
  };
});

await serveEngineFromDisk();

beforeEach(() => {
  highlightMock.failWith = undefined;
  toasts.success.length = 0;
  toasts.error.length = 0;
  setColorMode("dark");
});

const label = (c: HTMLElement) => c.querySelector("[data-role=language]")!.textContent;
const lines = (c: HTMLElement) => [...c.querySelectorAll(".code-line")].map((l) => l.textContent);
const colouredSpans = (c: HTMLElement) => c.querySelectorAll(".code-line span[style*='color']").length;

describe("language names", () => {
  it.each([
    [" YML ", "yml", "YAML"],
    [undefined, "text", "Plain Text"],
    ["TXT", "text", "Plain Text"],
    ["no-such-language", "text", "Plain Text"],
    ["gotmpl", "go-template", "Go text/template"],
    ["text/template", "go-template", "Go text/template"],
    ["ollama/template", "ollama-template", "Ollama Template"],
    ["Modelfile", "modelfile", "Ollama Model File"],
    ["chatml", "chatml", "ChatML"],
    ["ts", "ts", "TypeScript"],
    // Names of Object.prototype are no languages.
    ["constructor", "text", "Plain Text"],
    ["__proto__", "text", "Plain Text"],
    ["toString", "text", "Plain Text"],
    ["hasOwnProperty", "text", "Plain Text"],
  ])("%s is used as %s and labelled %s", (written, used, text) => {
    expect(normalizeLang(written)).toBe(used);
    expect(languageLabel(normalizeLang(written))).toBe(text);
  });
});

describe("CodeBlock", () => {
  it("highlights a standard language and re-colours when the colour mode changes", async () => {
    const { container } = render(() => <CodeBlock code={"a: 1\nb: [x]\n"} lang=" YML " />);
    expect(label(container)).toBe("YAML");
    await waitFor(() => expect(colouredSpans(container)).toBeGreaterThan(0), { timeout: 5000 });
    expect(lines(container)).toEqual(["a: 1", "b: [x]", ""]);
    expect(container.querySelector("code")!.className).toBe("language-yml");
    const dark = container.querySelector("pre")!.getAttribute("style");
    setColorMode("light");
    await waitFor(() => expect(container.querySelector("pre")!.getAttribute("style")).not.toBe(dark));
  });

  it("colours the own grammars: template actions and chatml markers", async () => {
    const code = "{{ if .System }}<|im_start|>system\n{{ .System }}<|im_end|>{{ end }}";
    const { container } = render(() => <CodeBlock code={code} lang="ollama/template" />);
    expect(label(container)).toBe("Ollama Template");
    await waitFor(() => expect(colouredSpans(container)).toBeGreaterThan(3), { timeout: 5000 });
    const coloured = [...container.querySelectorAll(".code-line span")].map((s) => [
      s.textContent,
      s.getAttribute("style"),
    ]);
    const colourOf = (text: string) => coloured.find(([t]) => t === text)?.[1];
    expect(colourOf("<|im_start|>")).toBeTruthy();
    expect(colourOf("if")).toBeTruthy();
    expect(colourOf("<|im_start|>")).not.toBe(colourOf("system"));
  });

  it("falls back to plain lines labelled Plain Text when highlighting fails", async () => {
    highlightMock.failWith = new Error("no engine");
    const { container } = render(() => <CodeBlock code={"x = 1\ny = 2"} lang="python" />);
    expect(label(container)).toBe("Python");
    await waitFor(() => expect(label(container)).toBe("Plain Text"));
    expect(lines(container)).toEqual(["x = 1", "y = 2"]);
    expect(colouredSpans(container)).toBe(0);
  });

  it("copies the code unchanged, wraps, and collapses to a count of lines", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const code = "one\ntwo\nthree\n";
    const { container } = render(() => <CodeBlock code={code} collapsible />);
    fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" }));
    await waitFor(() => expect(toasts.success).toEqual(["Successfully copied."]));
    expect(writeText).toHaveBeenCalledWith(code);

    fireEvent.click(screen.getByRole("button", { name: "Wrap text" }));
    expect(container.querySelector("pre")!.className).toContain("whitespace-pre-wrap");
    fireEvent.click(screen.getByRole("button", { name: "Collapse" }));
    expect(container.querySelector("pre")).toBeNull();
    expect(container.textContent).toContain("4 lines hidden");
    fireEvent.click(screen.getByRole("button", { name: "Expand" }));
    expect(container.querySelector("pre")!.className).toContain("whitespace-pre-wrap");
  });

  it("says so when the clipboard refuses the code, and never claims it was copied", async () => {
    const writeText = vi.fn(() => Promise.reject(new DOMException("Document is not focused.", "NotAllowedError")));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    render(() => <CodeBlock code="x" />);
    fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" }));
    await waitFor(() => expect(toasts.error).toEqual(["Failed to copy: NotAllowedError: Document is not focused."]));
    expect(toasts.success).toEqual([]);
  });

  it("offers no collapse button unless collapsible", () => {
    render(() => <CodeBlock code="x" />);
    expect(screen.queryByRole("button", { name: "Collapse" })).toBeNull();
  });
});
