import { createRoot, createSignal } from "solid-js";
import type { ChatStatus } from "~/lib/records";
import { createAutoScroll, type AutoScroll } from "./autoScroll";

let dispose: () => void;
afterEach(() => {
  dispose();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const pressOn = (target: Element, key: string) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const textarea = () => document.createElement("textarea");
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/**
 * A scroller of settable size, standing at its bottom, and an auto-scroll over it; `grow` adds
 * content below and reports the answer's new state, as a streamed chunk does.
 */
function setUp(start = { scrollHeight: 2000, clientHeight: 500, scrollTop: 1500 }, formatting?: () => boolean) {
  const metrics = { clientWidth: 800, ...start };
  const el = document.createElement("div");
  document.body.append(el);
  for (const key of Object.keys(metrics) as (keyof typeof metrics)[]) {
    Object.defineProperty(el, key, {
      configurable: true,
      get: () => metrics[key],
      set: (v: number) => (metrics[key] = Math.max(0, Math.min(v, metrics.scrollHeight - metrics.clientHeight))),
    });
  }
  const behaviors: (ScrollBehavior | undefined)[] = [];
  el.scrollTo = ((options: ScrollToOptions) => {
    behaviors.push(options.behavior);
    el.scrollTop = options.top!;
  }) as typeof el.scrollTo;
  const [answer, setAnswer] = createSignal<{ id: number; status: ChatStatus } | undefined>();
  const streaming = () => answer()?.status === "preparing" || answer()?.status === "sending";
  const auto: AutoScroll = createRoot((d) => {
    dispose = d;
    return createAutoScroll({ scroller: () => el, streaming, answer, formatting });
  });
  const grow = (status: ChatStatus = "sending", px = 800) => {
    metrics.scrollHeight += px;
    setAnswer({ id: 2, status });
  };
  const scrollTo = (top: number) => {
    el.scrollTop = top;
    el.dispatchEvent(new Event("scroll"));
  };
  const atBottom = () => metrics.scrollTop === metrics.scrollHeight - metrics.clientHeight;
  return { auto, el, metrics, behaviors, grow, setAnswer, scrollTo, atBottom };
}

describe("createAutoScroll", () => {
  it("keeps to the bottom at layouts after an answer ended while its text is formatted, and at one more", () => {
    let formatting = false;
    const { auto, metrics, setAnswer, atBottom } = setUp(undefined, () => formatting);
    setAnswer({ id: 2, status: "sent" });
    const layout = (px: number) => {
      metrics.scrollHeight += px;
      auto.keepAtBottom();
    };
    // Rows measured after the end: not followed while nothing is formatted.
    layout(300);
    expect(atBottom()).toBe(false);
    metrics.scrollTop = metrics.scrollHeight - metrics.clientHeight;
    formatting = true;
    layout(300);
    expect(atBottom()).toBe(true);
    // The layout that shows the formatted text is followed too, the next one no more.
    formatting = false;
    layout(300);
    expect(atBottom()).toBe(true);
    layout(300);
    expect(atBottom()).toBe(false);
  });

  it("goes down to what the end of a followed answer adds, and stays there while it settles in", async () => {
    const { auto, el, metrics, grow, scrollTo, atBottom } = setUp();
    const now = vi.spyOn(performance, "now");
    const at = performance.now();
    /** An answer streams at `t` ms and ends: the footer and the last block come with its end. */
    const answer = async (t: number) => {
      now.mockReturnValue(at + t);
      grow("sending", 10);
      await frame();
      grow("sent", 120);
      await frame();
    };
    const layout = () => {
      metrics.scrollHeight += 100;
      auto.keepAtBottom();
    };
    await answer(0);
    expect(atBottom()).toBe(true);
    // A row swapped in later lays out short for a moment, the position clamped, then measured.
    metrics.scrollHeight -= 300;
    scrollTo(metrics.scrollHeight - metrics.clientHeight);
    metrics.scrollHeight += 400;
    el.dispatchEvent(new Event("scroll"));
    await frame();
    expect(atBottom()).toBe(true);
    layout();
    expect(atBottom()).toBe(true);
    // Past the settling time the ended answer is no longer followed, nor in another conversation.
    now.mockReturnValue(at + 1500);
    layout();
    expect(atBottom()).toBe(false);
    await answer(2000);
    auto.takePosition();
    layout();
    expect(atBottom()).toBe(false);

    // The user scrolling away as the end settles keeps the view where the user took it.
    await answer(3000);
    el.dispatchEvent(new Event("wheel"));
    scrollTo(300);
    layout();
    el.dispatchEvent(new Event("scroll"));
    expect(metrics.scrollTop).toBe(300);
  });

  it("stays at the bottom when the view takes another size there, and leaves a view hidden or scrolled away", async () => {
    const reports: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(report: () => void) {
          reports.push(report);
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    const { el, metrics, scrollTo, atBottom } = setUp();
    const resize = (width: number, height: number, grownBy = 0) => {
      Object.assign(metrics, { clientWidth: width, clientHeight: height });
      metrics.scrollHeight += grownBy;
      for (const report of reports) report();
    };
    // Narrower, the text wraps to more lines below the position the engine keeps.
    resize(400, 500, 900);
    await frame();
    expect(atBottom()).toBe(true);
    // The rows above, measured anew, move the position: the view goes down again as it settles in.
    metrics.scrollTop -= 300;
    el.dispatchEvent(new Event("scroll"));
    await frame();
    expect(atBottom()).toBe(true);
    // Hidden, then shown again: left where it is.
    resize(0, 0);
    metrics.scrollHeight += 500;
    resize(400, 500);
    await frame();
    expect(atBottom()).toBe(false);
    // Scrolled away by the user, it stays where the user put it.
    el.dispatchEvent(new Event("wheel"));
    scrollTo(200);
    resize(800, 300, -400);
    await frame();
    expect(metrics.scrollTop).toBe(200);
  });

  it("follows a growing answer until the user scrolls away, and again once the user is back at the bottom", async () => {
    const { auto, el, metrics, grow, scrollTo, atBottom } = setUp();
    grow("preparing");
    await frame();
    expect(atBottom()).toBe(true);
    for (let i = 0; i < 2; i++) {
      // Far more than the 96 px of "near the bottom" arrives between two updates.
      grow();
      await frame();
      expect(atBottom()).toBe(true);
    }
    expect(auto.jumpVisible()).toBe(false);

    el.dispatchEvent(new Event("wheel"));
    scrollTo(200);
    expect(auto.jumpVisible()).toBe(true);
    grow();
    auto.keepAtBottom();
    await frame();
    expect(metrics.scrollTop).toBe(200);

    // Back near the bottom by the user's own scrolling: following again.
    el.dispatchEvent(new Event("wheel"));
    scrollTo(metrics.scrollHeight - metrics.clientHeight - 90);
    expect(auto.jumpVisible()).toBe(false);
    grow();
    await frame();
    expect(atBottom()).toBe(true);
  });

  it("leaves the view where the user scrolls it up in small steps, and stops following once they add up", async () => {
    const { auto, el, metrics, grow, scrollTo, atBottom } = setUp();
    grow();
    await frame();
    const wheelUp = (px: number) => {
      el.dispatchEvent(new WheelEvent("wheel", { deltaY: -px }));
      scrollTo(metrics.scrollTop - px);
    };
    const update = async () => {
      grow("sending", 10);
      auto.keepAtBottom();
      await frame();
    };
    // A step less than "near the bottom", the answer growing meanwhile: the view stays put...
    wheelUp(40);
    const held = metrics.scrollTop;
    await update();
    expect(metrics.scrollTop).toBe(held);
    expect(auto.jumpVisible()).toBe(false);
    // ...and goes down again once the user stops, near the bottom still.
    await new Promise((resolve) => setTimeout(resolve, 700));
    await frame();
    expect(atBottom()).toBe(true);

    // Steps that add up to more than that end the following.
    for (let i = 0; i < 3; i++) {
      wheelUp(40);
      await update();
    }
    expect(auto.jumpVisible()).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 700));
    await update();
    expect(atBottom()).toBe(false);

    // A key that scrolls up holds the view too; "Jump to latest" follows again at once.
    auto.jumpToLatest();
    await frame();
    expect(atBottom()).toBe(true);
    pressOn(document.body, "ArrowUp");
    scrollTo(metrics.scrollTop - 40);
    const keyHeld = metrics.scrollTop;
    await update();
    expect(metrics.scrollTop).toBe(keyHeld);
    auto.jumpToLatest();
    await frame();
    expect(atBottom()).toBe(true);
  });

  it.each([
    ["a wheel turn", true, (el: HTMLElement) => el.dispatchEvent(new Event("wheel"))],
    ["a touch move", true, (el: HTMLElement) => el.dispatchEvent(new Event("touchmove"))],
    ["a scrolling key", true, () => pressOn(document.body, "PageUp")],
    ["a scrolling key in a text field", false, (el: HTMLElement) => pressOn(el.appendChild(textarea()), "ArrowUp")],
    ["another key", false, () => pressOn(document.body, "a")],
    ["a held pointer", true, (el: HTMLElement) => el.dispatchEvent(new Event("pointerdown"))],
    [
      "a released pointer",
      false,
      (el: HTMLElement) => {
        el.dispatchEvent(new Event("pointerdown"));
        window.dispatchEvent(new Event("pointerup"));
      },
    ],
    ["nothing: the content moved by itself", false, () => {}],
  ])("takes a scroll away from the bottom after %s as the user's: %s", async (_, letsGo, input) => {
    const { auto, el, metrics, grow, scrollTo, atBottom } = setUp();
    grow();
    await frame();
    input(el);
    scrollTo(200);
    expect(auto.jumpVisible()).toBe(letsGo);
    metrics.scrollTop = 200;
    grow();
    await frame();
    expect(atBottom()).toBe(!letsGo);
  });

  it("offers the jump only while an answer streams; the jump follows again, and jumps when far away", async () => {
    const { auto, el, metrics, behaviors, grow, setAnswer, scrollTo, atBottom } = setUp({
      scrollHeight: 10_000,
      clientHeight: 500,
      scrollTop: 9_500,
    });
    grow();
    await frame();
    el.dispatchEvent(new Event("wheel"));
    scrollTo(0);
    expect(auto.jumpVisible()).toBe(true);
    grow("sent");
    expect(auto.jumpVisible()).toBe(false);
    grow();
    expect(auto.jumpVisible()).toBe(true);
    setAnswer(undefined);
    expect(auto.jumpVisible()).toBe(false);

    // More than three screens away a smooth scroll would mount every row on its way.
    behaviors.length = 0;
    auto.jumpToLatest();
    await frame();
    expect(atBottom()).toBe(true);
    el.dispatchEvent(new Event("wheel"));
    scrollTo(metrics.scrollHeight - 4 * metrics.clientHeight);
    auto.jumpToLatest();
    await frame();
    expect(behaviors).toEqual(["instant", "smooth"]);
    expect(atBottom()).toBe(true);
    grow();
    await frame();
    expect(atBottom()).toBe(true);
  });

  it("keeps to the bottom as rows are measured only while following a streaming answer", async () => {
    const { auto, metrics, grow, setAnswer, atBottom } = setUp();
    metrics.scrollHeight += 300;
    auto.keepAtBottom();
    expect(atBottom()).toBe(false);
    grow();
    await frame();
    metrics.scrollHeight += 300;
    auto.keepAtBottom();
    expect(atBottom()).toBe(true);

    // A match found: the view stays where it was taken.
    auto.release();
    metrics.scrollHeight += 300;
    auto.keepAtBottom();
    expect(atBottom()).toBe(false);
    // Another conversation shown at its bottom: following again; one shown higher up: not.
    metrics.scrollTop = metrics.scrollHeight;
    auto.takePosition();
    metrics.scrollHeight += 300;
    auto.keepAtBottom();
    expect(atBottom()).toBe(true);
    metrics.scrollTop = 0;
    auto.takePosition();
    expect(auto.jumpVisible()).toBe(true);
    setAnswer({ id: 2, status: "sent" });
    metrics.scrollHeight += 300;
    auto.keepAtBottom();
    expect(metrics.scrollTop).toBe(0);
  });

  it("jumps to the ends at once for Home and End over the view, and again while the rows there are measured", async () => {
    const { el, metrics, behaviors, atBottom } = setUp({ scrollHeight: 100_000, clientHeight: 500, scrollTop: 0 });
    const row = document.createElement("div");
    el.append(row);
    const field = textarea();
    document.body.append(field);
    const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) => {
      const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const pointerDown = (target: Element) => target.dispatchEvent(new Event("pointerdown", { bubbles: true }));

    expect(press(row, "End")).toBe(true);
    expect(atBottom()).toBe(true);
    expect(behaviors).toEqual(["instant"]);
    // The rows shown at the end are measured taller than estimated: the next frame is there too.
    metrics.scrollHeight += 700;
    await frame();
    expect(atBottom()).toBe(true);

    // Home right after End: the view stays at the top, at the frames End would still have jumped in.
    expect(press(row, "End")).toBe(true);
    expect(press(row, "Home", { ctrlKey: true })).toBe(true);
    await frame();
    await frame();
    expect(metrics.scrollTop).toBe(0);

    // Not the view's: keys in a field, keys with Shift, and keys on the page after a press elsewhere.
    for (const [target, key, init] of [
      [field, "End", {}],
      [row, "End", { shiftKey: true }],
      [document.body, "End", {}],
    ] as const) {
      expect(press(target, key, init)).toBe(false);
      expect(metrics.scrollTop).toBe(0);
    }
    pointerDown(field);
    expect(press(document.body, "End")).toBe(false);
    // Nothing focused after a press in the view: the page's keys scroll the view.
    pointerDown(row);
    expect(press(document.body, "End")).toBe(true);
    expect(atBottom()).toBe(true);
    field.remove();
  });
});
