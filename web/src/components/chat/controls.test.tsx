import { fireEvent, render } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { TooltipButton } from "./controls";

const tooltip = () => document.querySelector<HTMLElement>('[role="tooltip"]');

describe("TooltipButton", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function renderButton(extra: Record<string, unknown> = {}) {
    const [shown, setShown] = createSignal(true);
    const onClick = vi.fn();
    render(() => (
      <Show when={shown()}>
        <TooltipButton tooltip="Copy Markdown" onClick={onClick} {...extra}>
          <span>icon</span>
        </TooltipButton>
      </Show>
    ));
    const button = document.querySelector<HTMLButtonElement>('button[aria-label="Copy Markdown"]')!;
    // jsdom lays nothing out: the button gets a box to be pointed at.
    button.getBoundingClientRect = () => new DOMRect(100, 200, 28, 28);
    return { button, onClick, unmount: () => setShown(false) };
  }

  it("shows its label when the pointer rests on it, and goes on leave, press, Escape and when the button goes", () => {
    const { button, unmount } = renderButton();
    expect(tooltip()).toBeNull();

    fireEvent.pointerEnter(button, { pointerType: "mouse" });
    vi.advanceTimersByTime(299);
    expect(tooltip()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(tooltip()?.textContent).toBe("Copy Markdown");
    expect(tooltip()!.style.top).toBe("228px");

    fireEvent.pointerLeave(button);
    expect(tooltip()).toBeNull();

    // Moving on to the next button within the delay shows its tooltip at once.
    fireEvent.pointerEnter(button, { pointerType: "mouse" });
    expect(tooltip()).not.toBeNull();
    fireEvent.keyDown(button, { key: "Escape" });
    expect(tooltip()).toBeNull();

    vi.advanceTimersByTime(1000);
    fireEvent.pointerEnter(button, { pointerType: "mouse" });
    fireEvent.pointerDown(button);
    vi.advanceTimersByTime(1000);
    expect(tooltip()).toBeNull();

    // A pointer left resting when the button goes away leaves no tooltip behind.
    fireEvent.pointerLeave(button);
    vi.advanceTimersByTime(1000);
    fireEvent.pointerEnter(button, { pointerType: "mouse" });
    vi.advanceTimersByTime(300);
    expect(tooltip()).not.toBeNull();
    unmount();
    expect(tooltip()).toBeNull();
  });

  it("keeps the handlers and ref it is given, as a menu trigger's", () => {
    const onPointerDown = vi.fn();
    const onKeyDown = vi.fn();
    let ref: HTMLButtonElement | undefined;
    const { button, onClick } = renderButton({ onPointerDown, onKeyDown, ref: (el: HTMLButtonElement) => (ref = el) });
    expect(ref).toBe(button);
    fireEvent.pointerDown(button);
    fireEvent.keyDown(button, { key: "Enter" });
    fireEvent.click(button);
    expect(onPointerDown).toHaveBeenCalledOnce();
    expect(onKeyDown).toHaveBeenCalledOnce();
    expect(onClick).toHaveBeenCalledOnce();
  });
});
