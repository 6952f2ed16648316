import { render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { MarkdownBlock } from "./MarkdownBlock";

// The code block component stands in as a plain record of what it was given.
vi.mock("./CodeBlock", () => ({
  default: (props: { code: string; lang?: string; collapsible?: boolean; stickyToolbar?: boolean; stickyOffset?: number }) => (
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
    const root = show(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] todo\n\n~one~ ~~two~~ www.example.com",
    );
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
    expect(link.getAttribute("target")).toBe("_self");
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

  it("leaves raw HTML out: blocks and comments whole, inline tags around kept text", () => {
    const root = show(
      'A <b>bold</b> word <img src=x onerror="alert(1)">\n\n<div onclick="x()">block</div>\n\n<!-- hidden -->\n\n<script>alert(1)</script>\n\nend',
    );
    expect(root.querySelector("b, div, img, script")).toBeNull();
    expect(root.textContent).toContain("A bold word");
    expect(root.textContent).not.toContain("block");
    expect(root.textContent).not.toContain("hidden");
    expect(root.textContent).not.toContain("alert");
    expect(root.textContent).toContain("end");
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
});
