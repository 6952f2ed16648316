import { render, waitFor } from "@solidjs/testing-library";
import { createRoot, createSignal, Show } from "solid-js";
import { formatInPage, formatLater, formatterUnavailable, type HeldFormatter } from "~/test/formatter";
import { PLAIN_PROMPT_CHARS } from "./formatProtocol";
import { followStream, formatFirst, isFormatted, MarkdownBlock, prerender } from "./MarkdownBlock";

// The code block component stands in as a plain record of what it was given.
vi.mock("./CodeBlock", () => ({
  default: (props: {
    code: string;
    lang?: string;
    collapsible?: boolean;
    stickyToolbar?: boolean;
    stickyOffset?: number;
  }) => (
    <div
      data-testid="code"
      data-lang={props.lang ?? ""}
      data-options={`${props.collapsible}/${props.stickyToolbar}/${props.stickyOffset}`}
    >
      {props.code}
    </div>
  ),
}));

const MATHML = "http://www.w3.org/1998/Math/MathML";

function show(text: string | undefined) {
  const { container } = render(() => <MarkdownBlock text={text} class="extra" />);
  return container.querySelector(".markdown-block") as HTMLDivElement;
}

describe("MarkdownBlock", () => {
  it("shows nothing without text, and carries its classes", () => {
    const root = show(undefined);
    expect(root.childNodes).toHaveLength(0);
    expect(root.className).toBe("markdown-block extra");
  });

  it("renders GFM tables, task lists, strikethrough and autolinks", () => {
    const root = show("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] todo\n\n~one~ ~~two~~ www.example.com");
    expect([...root.querySelectorAll("th")].map((c) => c.textContent)).toEqual(["a", "b"]);
    expect([...root.querySelectorAll("td")].map((c) => c.textContent)).toEqual(["1", "2"]);
    const boxes = [...root.querySelectorAll("input")] as HTMLInputElement[];
    expect(boxes.map((b) => [b.type, b.checked, b.disabled])).toEqual([
      ["checkbox", true, true],
      ["checkbox", false, true],
    ]);
    expect([...root.querySelectorAll("del")].map((d) => d.textContent)).toEqual(["one", "two"]);
    const link = root.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("http://www.example.com");
    expect(link.getAttribute("target")).toBe("_blank");
  });

  it("typesets inline, display and fenced math as MathML", () => {
    const root = show("It costs $5 and $10 today.\n\n$$\nx^2\n$$\n\n```math\ny_1\n```");
    const maths = [...root.querySelectorAll("math")];
    expect(maths).toHaveLength(3);
    expect(maths.every((m) => m.namespaceURI === MATHML)).toBe(true);
    expect(maths[0].closest("p")!.textContent).toContain("It costs");
    expect(maths[0].querySelector("annotation")!.textContent).toBe("5 and ");
    expect(maths[1].getAttribute("display")).toBe("block");
    expect(maths[2].getAttribute("display")).toBe("block");
    expect(root.querySelector("[data-testid=code]")).toBeNull();
  });

  it("shows math that does not parse in red without breaking the rest", () => {
    const root = show("before $\\frac{1}{$ after\n\nnext paragraph");
    const error = root.querySelector(".katex-error, [style*='cc0000']") as HTMLElement;
    expect(error).not.toBeNull();
    expect(error.getAttribute("style")).toContain("#cc0000");
    expect(root.textContent).toContain("next paragraph");
  });

  it("shows raw HTML as the text it is: inline tags, blocks and comments, never as elements", () => {
    const root = show(
      'A <b>bold</b> word <img src=x onerror="alert(1)">\n\n<div onclick="x()">\n  block\n</div>\n\n<!-- hidden -->\n\n<script>alert(1)</script>\n\nend',
    );
    expect(root.querySelector("b, div, img, script")).toBeNull();
    const paragraphs = [...root.querySelectorAll("p")].map((p) => p.textContent);
    expect(paragraphs).toEqual([
      'A <b>bold</b> word <img src=x onerror="alert(1)">',
      '<div onclick="x()">\n  block\n</div>',
      "<!-- hidden -->",
      "<script>alert(1)</script>",
      "end",
    ]);
    // A block keeps its lines as written.
    expect(root.querySelectorAll("p.raw-html")).toHaveLength(3);
  });

  it("never lets a link navigate the window: outside addresses open apart, the rest is text", () => {
    const cases: [string, string | null][] = [
      ["https://example.com/a", "https://example.com/a"],
      ["http://example.com", "http://example.com"],
      ["mailto:a@example.com", "mailto:a@example.com"],
      ["tel:+123", "tel:+123"],
      ["/settings", null],
      ["notes/page.html", null],
      ["#section", null],
      ["corvala://localhost/models", null],
      ["file:///etc/passwd", null],
      ["javascript:alert(1)", null],
      ["http://", null],
    ];
    const root = show(cases.map(([href], i) => `[l${i}](${href})`).join(" "));
    const links = [...root.querySelectorAll("a")];
    expect(links.map((a) => a.textContent)).toEqual(cases.map((_, i) => `l${i}`));
    expect(links.map((a) => a.getAttribute("href"))).toEqual(cases.map(([, kept]) => kept));
    expect(links.map((a) => a.getAttribute("target"))).toEqual(cases.map(([, kept]) => (kept ? "_blank" : null)));
    expect(links.filter((a) => a.hasAttribute("href")).every((a) => a.rel === "noopener noreferrer")).toBe(true);
  });

  it("shows every line break of a prompt as a break, and only when asked", () => {
    const text = "first line  \nsecond line\nthird\n\nnext paragraph";
    const { container } = render(() => (
      <>
        <MarkdownBlock text={text} breaks cacheKey="9" />
        <MarkdownBlock text={text} cacheKey="9" />
      </>
    ));
    const [prompt, answer] = [...container.querySelectorAll(".markdown-block")];
    expect(prompt.querySelectorAll("p")[0].innerHTML).toBe("first line<br>\nsecond line<br>\nthird");
    expect(prompt.querySelectorAll("p")[1].textContent).toBe("next paragraph");
    // Without breaks the soft break is a space, as Markdown has it (the hard one stays).
    expect(answer.querySelectorAll("br")).toHaveLength(1);
    expect(answer.querySelector("p")!.textContent).toBe("first line\nsecond line\nthird");
  });

  it("shows a prompt longer than the limit as typed", async () => {
    const log = Array.from({ length: 1200 }, (_, i) => `  worker[${i}] *batch* ${i}  done`).join("\n");
    expect(log.length).toBeGreaterThan(PLAIN_PROMPT_CHARS);
    const { container } = render(() => <MarkdownBlock text={log} breaks cacheKey="log" />);
    const root = container.querySelector(".markdown-block") as HTMLDivElement;
    await waitFor(() => expect(root.querySelector(".plain-text")).not.toBeNull());
    expect(root.querySelector(".plain-text")!.textContent).toBe(log);
    expect(root.querySelector(".markdown-pending, em")).toBeNull();
  });

  it("caps the size of typeset math and runs no trusted commands", () => {
    const root = show("$\\rule{20000em}{20000em}$ and $\\href{https://example.com}{x}\\includegraphics{/img.png}$");
    const sizes = [...root.querySelectorAll("math [width], math [height]")].flatMap((e) =>
      ["width", "height"].map((a) => e.getAttribute(a)).filter((v): v is string => v !== null),
    );
    expect(sizes.length).toBeGreaterThan(0);
    for (const size of sizes) expect(parseFloat(size)).toBeLessThanOrEqual(20);
    expect(root.querySelector("a, img, [href]")).toBeNull();
    expect(root.textContent).toContain("\\href");
  });

  it("keeps addresses of links and images, but not script addresses", () => {
    const root = show("[ok](https://example.com/a) [bad](javascript:alert(1)) ![pic](/img.png)");
    const [ok, bad] = [...root.querySelectorAll("a")];
    expect(ok.getAttribute("href")).toBe("https://example.com/a");
    expect(bad.hasAttribute("href")).toBe(false);
    expect(root.querySelector("img")!.getAttribute("src")).toBe("/img.png");
  });

  it("hands fenced code to CodeBlock with its language and a final line feed", async () => {
    const root = show("```YML \na: 1\n```\n\n```\nplain\n```\n\n    indented\n\nuse `inline` code");
    await waitFor(() => expect(root.querySelectorAll("[data-testid=code]")).toHaveLength(3));
    const blocks = [...root.querySelectorAll("[data-testid=code]")] as HTMLElement[];
    expect(blocks.map((b) => [b.dataset.lang, b.textContent, b.dataset.options])).toEqual([
      ["YML", "a: 1\n", "true/true/-10"],
      ["", "plain\n", "true/true/-10"],
      ["", "indented\n", "true/true/-10"],
    ]);
    expect(root.querySelector("p code")!.textContent).toBe("inline");
  });

  it("updates in place while the text grows: unchanged elements stay", async () => {
    const [text, setText] = createSignal("First paragraph.\n\n```js\nlet a");
    const { container } = render(() => <MarkdownBlock text={text()} />);
    const root = container.querySelector(".markdown-block")!;
    const first = root.querySelector("p")!;
    await waitFor(() => expect(root.querySelector("[data-testid=code]")).not.toBeNull());
    const code = root.querySelector("[data-testid=code]")!;
    setText("First paragraph.\n\n```js\nlet a = 1;\n```\n\nMore *text*.");
    expect(root.querySelector("p")).toBe(first);
    expect(root.querySelector("[data-testid=code]")).toBe(code);
    await waitFor(() => expect(code.textContent).toBe("let a = 1;\n"));
    expect(root.querySelector("em")!.textContent).toBe("text");
    setText("Changed.");
    expect(root.querySelector("[data-testid=code]")).toBeNull();
    expect(root.textContent).toBe("Changed.");
  });

  it("shows a long streamed text at once, the part not formatted yet as it is, and ends as a one-shot render", async () => {
    const sections = Array.from({ length: 300 }, (_, i) =>
      i % 30 === 0
        ? `## Part ${i}\n\nSome *text*, with $x_${i}$.\n\n\`\`\`js\nlet n = ${i};\n\`\`\`\n`
        : `Words of part ${i}, **bold** and \`code\`, a little longer than a line.\n\n- one\n- two\n`,
    );
    const text = sections.join("\n") + "\nThe last words.";
    const [props, setProps] = createSignal({ text: "", streaming: true });
    const { container } = render(() => <MarkdownBlock text={props().text} streaming={props().streaming} />);
    const root = container.querySelector(".markdown-block") as HTMLDivElement;
    setProps({ text, streaming: true });
    await waitFor(() => expect(root.textContent).toContain("The last words."));
    const pending = root.lastElementChild!;
    expect(pending.classList.contains("markdown-pending")).toBe(true);
    // A paragraph of plain text stays the same node while the formatting has not reached it.
    const last = pending.lastElementChild!;
    await waitFor(() => expect(root.querySelectorAll("h2").length).toBeGreaterThan(1));
    expect(pending.isConnected && pending.lastElementChild).toBe(last);
    setProps({ text, streaming: false });
    await waitFor(() => expect(root.querySelector(".markdown-pending")).toBeNull(), { timeout: 20000 });
    await waitFor(() => expect(root.querySelectorAll("[data-testid=code]")).toHaveLength(10));
    const once = show(text);
    await waitFor(() => expect(once.querySelector(".markdown-pending")).toBeNull(), { timeout: 20000 });
    await waitFor(() => expect(once.querySelectorAll("[data-testid=code]")).toHaveLength(10));
    expect(root.innerHTML).toBe(once.innerHTML);
  });

  it("shows a text formatted ahead whole in its first paint, as it would have formatted it itself", async () => {
    const text = Array.from({ length: 200 }, (_, i) =>
      i % 40 === 0 ? `## Part ${i}\n\n\`\`\`js\nlet n = ${i};\n\`\`\`\n` : `Part ${i}, *some* $x_${i}$.\nNext line.\n`,
    ).join("\n");
    const cases = [
      { key: "ahead-1", breaks: false, aheadBreaks: false, whole: true },
      { key: "ahead-2", breaks: true, aheadBreaks: true, whole: true },
      // Formatted ahead with other line breaks: not what this block shows, so it formats it itself.
      { key: "ahead-3", breaks: true, aheadBreaks: false, whole: false },
    ];
    for (const c of cases) {
      expect(prerender(text, c.key, c.aheadBreaks)).toBe(true);
      expect(prerender(text, c.key, c.aheadBreaks)).toBe(false);
      const { container } = render(() => <MarkdownBlock text={text} cacheKey={c.key} breaks={c.breaks} />);
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      expect(root.querySelector(".markdown-pending") === null).toBe(c.whole);
      const { container: other } = render(() => <MarkdownBlock text={text} breaks={c.breaks} />);
      const once = other.querySelector(".markdown-block") as HTMLDivElement;
      await waitFor(() => expect(once.querySelector(".markdown-pending")).toBeNull(), { timeout: 20000 });
      await waitFor(() => expect(root.querySelector(".markdown-pending")).toBeNull(), { timeout: 20000 });
      await waitFor(() => expect(root.querySelectorAll("[data-testid=code]")).toHaveLength(5));
      await waitFor(() => expect(once.querySelectorAll("[data-testid=code]")).toHaveLength(5));
      expect(root.innerHTML).toBe(once.innerHTML);
    }
  });

  it("holds its text from the moment it is made, formatted when it was before: a row lays out at its height at once", async () => {
    const text = "## Made\n\nWith *text* formatted before.";
    expect(prerender(text, "made-1")).toBe(true);
    await waitFor(() => expect(isFormatted(text, "made-1")).toBe(true));
    const seen = createRoot((dispose) => {
      const held = [text, "Not formatted *yet*."].map((t, i) => {
        const el = (<MarkdownBlock text={t} cacheKey={`made-${i + 1}`} />) as HTMLElement;
        // Before the effects of the update that made it, and before it is in the page.
        return [el.querySelector("h2")?.textContent ?? null, el.textContent?.replace(/\s+/g, " ").replace(/\*/g, "")];
      });
      dispose();
      return held;
    });
    // The other is shown as it is, or formatted already when the formatter answers at once.
    expect(seen).toEqual([
      ["Made", "Made With text formatted before."],
      [null, "Not formatted yet."],
    ]);
  });

  it("keeps a long text formatted in place when it is given again as formatted before (read back trimmed)", async () => {
    const text = Array.from({ length: 900 }, (_, i) => `Part ${i}, *some* text.`).join("\n\n") + "\n\n";
    const [shown, setShown] = createSignal(text);
    const { container } = render(() => <MarkdownBlock text={shown()} cacheKey="again-long" />);
    const root = container.querySelector(".markdown-block") as HTMLDivElement;
    await waitFor(() => expect(root.querySelectorAll("p")).toHaveLength(900), { timeout: 10000 });
    await waitFor(() => expect(root.hasAttribute("data-formatting")).toBe(false));
    const last = root.lastElementChild;
    // Formatted before under this key: shown again at once, as it was, not stepped in anew.
    expect(prerender(text.trimEnd(), "again-long")).toBe(true);
    await waitFor(() => expect(isFormatted(text.trimEnd(), "again-long")).toBe(true));
    setShown(text.trimEnd());
    expect(root.querySelector(".markdown-pending")).toBeNull();
    expect(root.lastElementChild).toBe(last);
    expect(root.querySelectorAll("p")).toHaveLength(900);
  });

  it("adds streamed text on the open block's last line at once, and formats it again after a pause", async () => {
    let now = 1000;
    const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
    try {
      const [text, setText] = createSignal("Intro.\n\nSome *it");
      const { container } = render(() => <MarkdownBlock text={text()} streaming />);
      const root = container.querySelector(".markdown-block")!;
      await waitFor(() => expect(root.textContent).toContain("Some *it"));
      const intro = root.querySelector("p")!;
      setText("Intro.\n\nSome *italic* and ");
      await waitFor(() => expect(root.textContent).toBe("Intro.\nSome *italic* and "));
      setText("Intro.\n\nSome *italic* and more");
      await waitFor(() => expect(root.textContent).toBe("Intro.\nSome *italic* and more"));
      now += 1000;
      await waitFor(() => expect(root.querySelector("em")?.textContent).toBe("italic"));
      expect(root.querySelectorAll("p")[1].textContent).toBe("Some italic and more");
      expect(root.querySelector("p")).toBe(intro);
      // A new line is parsed at once.
      setText("Intro.\n\nSome *italic* and more\n\n- item");
      await waitFor(() => expect(root.querySelector("li")?.textContent).toBe("item"));
    } finally {
      clock.mockRestore();
    }
  });

  describe("with a formatter that lags behind, or fails", () => {
    afterEach(() => formatInPage());

    /** Waits past the time new text waits for the formatter before it shows as it is. */
    const pause = () => new Promise((resolve) => setTimeout(resolve, 60));

    it("ends a stream as a one-shot render: a fence and math closing late, an edit in an earlier block", async () => {
      const final = [
        "Intro with *emphasis*.",
        "```python\ndef f(x):\n    return x * 2\n\nprint(f(2))\n```",
        "$$\n\\frac{a}{b}\n$$",
        "| a | b |\n|---|---|\n| 1 | $x^2$ |",
        "The end, **bold**.",
      ].join("\n\n");
      // Streamed in pieces, with a change of the first paragraph on the way (a text read again).
      const early = final.replace("Intro with *emphasis*.", "Intro, *first try*.");
      const steps = [7, 19, 30, 41, 55, 63, 80, 97, 120].map((n) => early.slice(0, n));
      steps.push(...[130, 150, final.length - 5].map((n) => final.slice(0, n)));
      const held = formatLater();
      const [props, setProps] = createSignal({ text: "", streaming: true });
      const { container } = render(() => (
        <MarkdownBlock text={props().text} streaming={props().streaming} cacheKey="lagging" />
      ));
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      for (const [i, text] of steps.entries()) {
        setProps({ text, streaming: true });
        await new Promise((resolve) => requestAnimationFrame(resolve));
        // Some replies come before the next text, some after it.
        if (i % 3 !== 1) held.release();
      }
      setProps({ text: final, streaming: false });
      await waitFor(() => {
        held.release();
        expect(root.querySelector(".markdown-pending")).toBeNull();
        expect(root.textContent).toContain("The end, bold.");
      });
      await waitFor(() => expect(root.querySelectorAll("[data-testid=code]")).toHaveLength(1));
      formatInPage();
      const once = show(final);
      await waitFor(() => expect(once.querySelectorAll("[data-testid=code]")).toHaveLength(1));
      expect(root.innerHTML).toBe(once.innerHTML);
      expect(root.querySelectorAll("math")).toHaveLength(2);
    });

    it("shows new text as it is when the formatter is slow, and nothing of it is lost", async () => {
      const held = formatLater();
      const [text, setText] = createSignal("Some **bold** start");
      const { container } = render(() => <MarkdownBlock text={text()} streaming />);
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      await pause();
      await waitFor(() => expect(root.textContent).toBe("Some **bold** start"));
      held.release();
      await waitFor(() => expect(root.querySelector("strong")?.textContent).toBe("bold"));
      setText("Some **bold** start\n\nand a second paragraph\nwith more");
      await pause();
      await waitFor(() =>
        expect(root.querySelector(".markdown-pending")?.textContent).toBe("and a second paragraph\nwith more"),
      );
      expect(root.querySelector("strong")?.textContent).toBe("bold");
      held.release();
      await waitFor(() => expect(root.querySelector(".markdown-pending")).toBeNull());
      expect([...root.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
        "Some bold start",
        "and a second paragraph\nwith more",
      ]);
    });

    it("shows text added to the last line once, also when the answer ends before its formatting comes", async () => {
      let now = 1000;
      const clock = vi.spyOn(performance, "now").mockImplementation(() => now);
      try {
        const held = formatLater();
        const [props, setProps] = createSignal({ text: "Caf\u00e9 \u2014 ", streaming: true });
        const { container } = render(() => <MarkdownBlock text={props().text} streaming={props().streaming} />);
        const root = container.querySelector(".markdown-block") as HTMLDivElement;
        await waitFor(() => {
          held.release();
          expect(root.querySelector("p")?.textContent).toBe("Caf\u00e9 \u2014");
        });
        // Added on the last line as it is, within the pause.
        setProps({ text: "Caf\u00e9 \u2014 na\u00efve \u4e2d\u6587 \u{1F600} \u00bd", streaming: true });
        await waitFor(() => expect(root.textContent).toBe("Caf\u00e9 \u2014 na\u00efve \u4e2d\u6587 \u{1F600} \u00bd"));
        const whole = "Caf\u00e9 \u2014 na\u00efve \u4e2d\u6587 \u{1F600} \u00bd done.";
        // The line as it was shown, and the rest after it as written: nothing twice, nothing missing.
        setProps({ text: whole, streaming: false });
        expect([root.querySelector("p")?.textContent, root.querySelector(".markdown-pending")?.textContent]).toEqual([
          "Caf\u00e9 \u2014 na\u00efve \u4e2d\u6587 \u{1F600} \u00bd",
          "done.",
        ]);
        now += 1000;
        held.release();
        await waitFor(() => expect(root.hasAttribute("data-formatting")).toBe(false));
        expect(root.textContent).toBe(whole);
      } finally {
        clock.mockRestore();
      }
    });

    it("keeps the formatted text while the same text comes back trimmed, until its own formatting comes", async () => {
      const held = formatLater();
      const [text, setText] = createSignal("Some *text* here.\n\n");
      const { container } = render(() => <MarkdownBlock text={text()} cacheKey="trimmed" />);
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      await waitFor(() => {
        held.release();
        expect(root.querySelector("em")?.textContent).toBe("text");
      });
      const em = root.querySelector("em");
      setText("Some *text* here.");
      await pause();
      expect(root.querySelector("em")).toBe(em);
      expect(root.querySelector(".markdown-pending")).toBeNull();
      held.release();
      await waitFor(() => expect(root.hasAttribute("data-formatting")).toBe(false));
      expect(root.querySelector("em")).toBe(em);
    });

    it("waits for the texts to be shown first, formats those after them unwaited, and waits no longer than told", async () => {
      const held = formatLater();
      const text = (n: number) => ({ text: `First **wait** ${n}`, cacheKey: `first-${n}`, breaks: n % 2 === 0 });
      const answer = (n: number) => {
        const i = held.asks.findIndex((a) => a.kind === "format" && a.text === text(n).text);
        held.answer(held.asks.splice(i, 1)[0]);
      };
      // Of the first, one was formatted before and one is on its way already.
      prerender(text(3).text, text(3).cacheKey, false);
      held.release();
      prerender(text(2).text, text(2).cacheKey, true);
      let ready = false;
      void formatFirst([text(1), text(2), text(3)], [text(4)], 10000).then(() => (ready = true));
      expect(held.asks.map((a) => a.kind === "format" && a.text)).toEqual([2, 1, 4].map((n) => text(n).text));
      answer(2);
      await pause();
      expect(ready).toBe(false);
      // The one after them is not waited for.
      answer(1);
      await waitFor(() => expect(ready).toBe(true));
      for (const n of [1, 2, 3]) {
        const { container } = render(() => (
          <MarkdownBlock text={text(n).text} cacheKey={text(n).cacheKey} breaks={n % 2 === 0} />
        ));
        expect(container.querySelector("strong")?.textContent).toBe("wait");
      }

      // A formatter that does not answer is waited for as long as told; one that fails, not at all.
      let late = false;
      void formatFirst([text(5)], [], 300).then(() => (late = true));
      await pause();
      expect(late).toBe(false);
      await waitFor(() => expect(late).toBe(true));
      let failed = false;
      void formatFirst([text(6)], [], 10000).then(() => (failed = true));
      held.fail();
      await waitFor(() => expect(failed).toBe(true));
    });

    it("formats a text once when its block mounts while it is formatted ahead, and shows it plain if that fails", async () => {
      const text = "# Opened\n\nA *long* answer, $x^2$ in it.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe **end**.";
      const formatAsks = () => held.asks.filter((a) => a.kind === "format");
      let held = formatLater();
      // Opened before its formatting ahead came: it waits for that, as it is meanwhile.
      prerender(text, "opened-early");
      const { container } = render(() => <MarkdownBlock text={text} cacheKey="opened-early" />);
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      await pause();
      expect(formatAsks()).toHaveLength(1);
      expect(root.textContent).toBe(text);
      expect(root.hasAttribute("data-formatting")).toBe(true);
      held.release();
      await waitFor(() => expect(root.hasAttribute("data-formatting")).toBe(false));
      expect(held.asks).toHaveLength(0);
      formatInPage();
      expect(root.innerHTML).toBe(show(text).innerHTML);

      held = formatLater();
      prerender(text, "opened-failing");
      const failing = render(() => <MarkdownBlock text={text} cacheKey="opened-failing" />);
      const plain = failing.container.querySelector(".markdown-block") as HTMLDivElement;
      held.fail();
      await waitFor(() => expect(plain.hasAttribute("data-formatting")).toBe(false));
      expect(plain.textContent).toBe(text);
      expect(plain.querySelector("h1, em, math, table")).toBeNull();
    });

    describe("a stream no block shows", () => {
      // Sections of every kind, a fence and display math among them; `upTo(n)` is the first n, as a
      // stream has them, each text the start of the next.
      const section = (i: number) =>
        i % 3 === 0
          ? `## Part ${i}\n\nSome *text* with $x_${i}$.`
          : i % 3 === 1
            ? `\`\`\`js\nlet n = ${i};\n\`\`\``
            : `$$\ny_${i}\n$$\n\n- item **${i}**`;
      const upTo = (n: number) => Array.from({ length: n }, (_, i) => section(i)).join("\n\n");
      /** Waits until `root` shows its text formatted, the replies of a held formatter let go meanwhile. */
      const settled = async (root: Element, held?: HeldFormatter) => {
        const formatted = () => {
          held?.release();
          expect(root.textContent).not.toBe("");
          expect(root.querySelector(".markdown-pending")).toBeNull();
          expect(root.hasAttribute("data-formatting")).toBe(false);
          expect(root.querySelectorAll("[data-testid=code]")).toHaveLength(
            root.querySelectorAll(".code-block-host").length,
          );
        };
        await waitFor(formatted, { timeout: 5000 });
      };
      /** A block that shows `text` as it would have formatted it itself from the start. */
      const formattedOnce = async (text: string, streaming: boolean, held?: HeldFormatter) => {
        const { container } = render(() => <MarkdownBlock text={text} streaming={streaming} />);
        const root = container.querySelector(".markdown-block")!;
        await settled(root, held);
        return root.innerHTML;
      };

      it("is formatted on while its block is gone, and shown formatted again in the block's first paint", async () => {
        const held = formatLater();
        const [shown, setShown] = createSignal(true);
        const [text, setText] = createSignal(upTo(3));
        const { container } = render(() => (
          <Show when={shown()}>
            <MarkdownBlock text={text()} streaming cacheKey="away-1" />
          </Show>
        ));
        await waitFor(() => {
          held.release();
          expect(container.querySelector("h2")?.textContent).toBe("Part 0");
        });
        // Gone with an ask on its way; the text goes on growing while no block shows it.
        setText(upTo(6));
        await pause();
        setShown(false);
        for (const n of [9, 12, 15]) {
          followStream("away-1", upTo(n), true);
          held.release();
          await pause();
        }
        // The follower formats a growing text again after a pause: it has caught up after a few.
        for (let i = 0; i < 3; i++) {
          await new Promise((resolve) => setTimeout(resolve, 250));
          held.release();
        }
        const formatAsks = () => held.asks.filter((a) => a.kind === "format").length;
        const asked = formatAsks();
        // Shown again with the text as the stream has it by now: formatted at once, nothing asked.
        setText(upTo(15));
        setShown(true);
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const root = container.querySelector(".markdown-block")!;
        expect(root.querySelector(".markdown-pending")).toBeNull();
        expect(root.querySelectorAll(".code-block-host")).toHaveLength(5);
        expect(formatAsks()).toBe(asked);
        await settled(root, held);
        expect(root.innerHTML).toBe(await formattedOnce(upTo(15), true, held));
        // The stream goes on in the block that took it over, to its end.
        setText(upTo(18));
        await waitFor(() => {
          held.release();
          expect([...root.querySelectorAll("li")].pop()?.textContent).toBe("item 17");
        });
        await settled(root, held);
        expect(root.innerHTML).toBe(await formattedOnce(upTo(18), true, held));
      });

      it("is kept formatted when it ends unseen, for the block that shows it later", async () => {
        for (const n of [4, 8, 11]) followStream("away-2", upTo(n), true);
        await pause();
        expect(isFormatted(upTo(12), "away-2")).toBe(false);
        followStream("away-2", upTo(12), false);
        await waitFor(() => expect(isFormatted(upTo(12), "away-2")).toBe(true));
        const { container } = render(() => <MarkdownBlock text={upTo(12)} cacheKey="away-2" />);
        const root = container.querySelector(".markdown-block")!;
        expect(root.querySelector(".markdown-pending")).toBeNull();
        expect(root.innerHTML).toBe(await formattedOnce(upTo(12), false));
        // A stream shown by a block is that block's to follow; a finished text never followed is left.
        followStream("away-2", upTo(13), true);
        followStream("away-3", upTo(2), false);
        await pause();
        expect(isFormatted(upTo(2), "away-3")).toBe(false);
      });

      it("is shown plain when the worker fails while it is followed", async () => {
        const held = formatLater();
        followStream("away-4", upTo(5), true);
        held.fail();
        followStream("away-4", upTo(6), true);
        const { container } = render(() => <MarkdownBlock text={upTo(6)} streaming cacheKey="away-4" />);
        const root = container.querySelector(".markdown-block")!;
        await waitFor(() => expect(root.textContent).toBe(upTo(6)));
        expect(root.querySelector("h2")).toBeNull();
      });
    });

    it("leaves the text shown plain when the worker fails: what was formatted stays, the rest is there as written", async () => {
      const held = formatLater();
      const [text, setText] = createSignal("# Title\n\nFirst *part*.\n\nSecond");
      const { container } = render(() => <MarkdownBlock text={text()} streaming />);
      const root = container.querySelector(".markdown-block") as HTMLDivElement;
      await waitFor(() => {
        held.release();
        expect(root.querySelector("h1")?.textContent).toBe("Title");
      });
      setText("# Title\n\nFirst *part*.\n\nSecond part, **unformatted**.\n\n- a list");
      held.fail();
      await waitFor(() =>
        expect(root.querySelector(".markdown-pending")?.textContent).toBe("part, **unformatted**.\n\n- a list"),
      );
      expect([root.querySelector("h1")?.textContent, root.querySelector("em")?.textContent]).toEqual(["Title", "part"]);
      // A block shown after the failure, and one shown where no worker can be made at all.
      const later = show("A *new* text");
      expect(later.textContent).toBe("A *new* text");
      formatterUnavailable();
      const none = show("**Never** formatted");
      expect(none.querySelector("strong")).toBeNull();
      expect(none.textContent).toBe("**Never** formatted");
      expect(prerender("**ahead**", "never-ahead")).toBe(false);
    });
  });
});
