import { render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { lazyMarkdown } from "./LazyMarkdown";
import * as renderer from "./MarkdownBlock";

describe("MarkdownBlock before its renderer has loaded", () => {
  it("shows the text as it is, then formatted, and follows changes of the text throughout", async () => {
    let arrive!: () => void;
    const { MarkdownBlock } = lazyMarkdown(() => new Promise((resolve) => (arrive = () => resolve(renderer))));
    const [text, setText] = createSignal("Some **bold** text");
    const { container } = render(() => <MarkdownBlock text={text()} cacheKey="lazy-1" />);
    // Nothing of the text is missing while the chunk loads, nor when the text changes meanwhile.
    expect(container.textContent).toBe("Some **bold** text");
    setText("Some **bold** text, longer");
    expect(container.textContent).toBe("Some **bold** text, longer");
    arrive();
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("bold"));
    setText("Now *other* text");
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("other"));
    expect(container.querySelector("strong")).toBeNull();
  });

  it("tries a failed load again with the next text shown", async () => {
    let calls = 0;
    const { MarkdownBlock } = lazyMarkdown(() =>
      ++calls === 1 ? Promise.reject(new Error("gone")) : Promise.resolve(renderer),
    );
    const first = render(() => <MarkdownBlock text="**a**" />);
    await waitFor(() => expect(calls).toBe(1));
    await Promise.resolve();
    expect(first.container.textContent).toBe("**a**");
    render(() => <MarkdownBlock text="**b**" />);
    await waitFor(() => expect(first.container.querySelector("strong")?.textContent).toBe("a"));
    expect(calls).toBe(2);
  });
});
