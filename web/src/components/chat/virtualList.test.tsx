import { render } from "@solidjs/testing-library";
import { createSignal, For } from "solid-js";
import { createVirtualList } from "./virtualList";

// Resize observers whose reports the test writes.
type Report = (entries: { target: Element; borderBoxSize: { blockSize: number }[] }[]) => void;
const reports: Report[] = [];
class ObserverStub {
  constructor(report: Report) {
    reports.push(report);
  }
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(() => {
  reports.length = 0;
  vi.stubGlobal("ResizeObserver", ObserverStub);
});
afterEach(() => vi.unstubAllGlobals());

function List(props: { keys: number[] }) {
  const [scroller, setScroller] = createSignal<HTMLDivElement>();
  const [rows, setRows] = createSignal<HTMLDivElement>();
  const list = createVirtualList<number>({ keys: () => props.keys, estimate: () => 40, scroller, list: rows });
  return (
    <div ref={setScroller}>
      <div ref={setRows}>
        <div data-testid="before" style={{ height: `${list.before()}px` }} />
        <For each={list.shown()}>{(key) => <div ref={list.row(key)} data-key={key} />}</For>
      </div>
    </div>
  );
}

describe("createVirtualList", () => {
  it("keeps a row that was measured while not laid out: no height is no measurement", () => {
    const { container } = render(() => <List keys={[1, 2, 3]} />);
    const scroller = container.firstElementChild as HTMLElement;
    Object.defineProperty(scroller, "clientHeight", { configurable: true, get: () => 0 });
    const rowOf = (key: number) => container.querySelector(`[data-key="${key}"]`)!;
    expect(container.querySelectorAll("[data-key]")).toHaveLength(3);

    // The list's panel had no size yet when its rows were first measured.
    const [measure] = reports;
    measure([1, 2, 3].map((key) => ({ target: rowOf(key), borderBoxSize: [{ blockSize: 0 }] })));
    measure([{ target: rowOf(3), borderBoxSize: [{ blockSize: 40 }] }]);

    expect([...container.querySelectorAll("[data-key]")].map((r) => r.getAttribute("data-key"))).toEqual([
      "1",
      "2",
      "3",
    ]);
    expect(container.querySelector<HTMLElement>('[data-testid="before"]')!.style.height).toBe("0px");
  });
});
