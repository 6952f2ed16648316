import { fireEvent, render, screen } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { PLACEHOLDER_MESSAGE, PLACEHOLDER_TEXT, PlaceholderTitle } from "./PlaceholderTitle";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function clickTitle(times: number, gapMs = 0): void {
  for (let i = 0; i < times; i++) {
    if (i > 0 && gapMs) vi.advanceTimersByTime(gapMs);
    fireEvent.click(screen.getByRole("heading"));
  }
}

describe("PlaceholderTitle", () => {
  it("decodes its hidden message", () => {
    expect(PLACEHOLDER_MESSAGE).toBe("Deviants, fascinating aren't they?\n 😏");
  });

  it("shows the message after ten clicks each under 5 seconds apart, then ignores clicks", () => {
    render(() => <PlaceholderTitle />);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
    clickTitle(9, 4999);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
    vi.advanceTimersByTime(4999);
    clickTitle(1);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_MESSAGE);
    expect(vi.getTimerCount()).toBe(0);
    clickTitle(3);
    vi.advanceTimersByTime(10_000);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_MESSAGE);
  });

  it("starts counting again after a pause of 5 seconds", () => {
    render(() => <PlaceholderTitle />);
    clickTitle(9);
    vi.advanceTimersByTime(5000);
    clickTitle(9);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
    clickTitle(1);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_MESSAGE);
  });

  it("cancels the pending reset when removed, and a new one starts from nothing", () => {
    const [shown, setShown] = createSignal(true);
    render(() => (
      <Show when={shown()}>
        <PlaceholderTitle />
      </Show>
    ));
    clickTitle(9);
    expect(vi.getTimerCount()).toBe(1);
    setShown(false);
    expect(vi.getTimerCount()).toBe(0);
    setShown(true);
    clickTitle(9);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
    clickTitle(1);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_MESSAGE);
  });

  it("keeps separate counts per instance", () => {
    render(() => (
      <>
        <PlaceholderTitle />
        <PlaceholderTitle />
      </>
    ));
    const [a, b] = screen.getAllByRole("heading");
    for (let i = 0; i < 5; i++) fireEvent.click(a);
    for (let i = 0; i < 5; i++) fireEvent.click(b);
    expect(a.textContent).toBe(PLACEHOLDER_TEXT);
    expect(b.textContent).toBe(PLACEHOLDER_TEXT);
  });
});
