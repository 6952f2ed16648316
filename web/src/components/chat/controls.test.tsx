import { fireEvent, render, screen } from "@solidjs/testing-library";
import { TooltipButton } from "./controls";

describe("TooltipButton", () => {
  it("acts as its button before and after its tooltip is made, and keeps the focus that made it", async () => {
    const clicks: string[] = [];
    const refs: HTMLElement[] = [];
    render(() => (
      <TooltipButton tooltip="Copy Markdown" ref={(el: HTMLElement) => refs.push(el)} onClick={() => clicks.push("click")}>
        <span>icon</span>
      </TooltipButton>
    ));
    fireEvent.click(screen.getByLabelText("Copy Markdown"));
    expect(clicks).toEqual(["click"]);

    const plain = screen.getByLabelText("Copy Markdown");
    plain.focus();
    await Promise.resolve();
    const withTooltip = screen.getByLabelText("Copy Markdown");
    expect(withTooltip).not.toBe(plain);
    expect(document.activeElement).toBe(withTooltip);
    expect(refs).toEqual([plain, withTooltip]);
    fireEvent.click(withTooltip);
    expect(clicks).toEqual(["click", "click"]);
  });
});
