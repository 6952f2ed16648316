import { render, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { MarkdownBlock } from "./LazyMarkdown";

describe("MarkdownBlock before its renderer has loaded", () => {
  it("shows the text as it is, then formatted, and follows changes of the text throughout", async () => {
    const [text, setText] = createSignal("Some **bold** text");
    const { container } = render(() => <MarkdownBlock text={text()} cacheKey="lazy-1" />);
    // Nothing of the text is missing while the chunk loads.
    expect(container.textContent).toBe("Some **bold** text");
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("bold"));
    setText("Now *other* text");
    await waitFor(() => expect(container.querySelector("em")?.textContent).toBe("other"));
    expect(container.querySelector("strong")).toBeNull();
  });
});
