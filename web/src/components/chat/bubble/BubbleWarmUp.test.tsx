import { freshChatState } from "~/test/chatFixtures";
import { BubbleWarmUp } from "./BubbleWarmUp";

describe("BubbleWarmUp", () => {
  it("lays the sample bubbles out where nobody sees or reaches them, names no chat, and ends after a painted frame", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    try {
      const chat = freshChatState();
      const done = vi.fn();
      const { container } = chat.renderIn(() => <BubbleWarmUp done={done} />);
      const block = container.querySelector<HTMLElement>('[data-part="warm-up"]')!;
      expect(block.textContent).toContain("How does");
      expect(block.textContent).toContain("It reads");
      expect(block.getAttribute("aria-hidden")).toBe("true");
      expect(block.hasAttribute("inert")).toBe(true);
      // What finds, scrolls to or counts bubbles by their chat never meets the samples.
      expect(container.querySelector("[data-chat-id]")).toBeNull();

      const frame = (t: number) => frames.splice(0).forEach((f) => f(t));
      expect(done).not.toHaveBeenCalled();
      frame(0);
      expect(done).not.toHaveBeenCalled();
      frame(16);
      expect(done).toHaveBeenCalledOnce();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
