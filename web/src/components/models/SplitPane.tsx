import { createSignal, onCleanup, type JSX } from "solid-js";

/** Two panes side by side with a divider that can be dragged; `initial` is the left share in %. */
export function SplitPane(props: { initial: number; left: JSX.Element; right: JSX.Element; min?: number }) {
  const [share, setShare] = createSignal(props.initial);
  let container!: HTMLDivElement;
  let stop: (() => void) | undefined;

  const onPointerDown = (event: PointerEvent) => {
    event.preventDefault();
    const min = props.min ?? 10;
    const move = (e: PointerEvent) => {
      const box = container.getBoundingClientRect();
      if (box.width <= 0) return;
      const next = ((e.clientX - box.left) / box.width) * 100;
      setShare(Math.min(100 - min, Math.max(min, next)));
    };
    const up = () => stop?.();
    stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      stop = undefined;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const min = props.min ?? 10;
    if (event.key === "ArrowLeft") setShare((s) => Math.max(min, s - 2));
    else if (event.key === "ArrowRight") setShare((s) => Math.min(100 - min, s + 2));
  };

  onCleanup(() => stop?.());

  return (
    <div ref={container} class="flex size-full overflow-hidden">
      <div class="h-full min-w-0 overflow-hidden" style={{ width: `${share()}%` }}>
        {props.left}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(share())}
        tabIndex={0}
        class="w-1 shrink-0 cursor-col-resize bg-border transition-colors hover:bg-ring focus-visible:bg-ring focus-visible:outline-none"
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      />
      <div class="h-full min-w-0 flex-1 overflow-hidden">{props.right}</div>
    </div>
  );
}
