// The interface's own context menu over a selection in an answer: "Add follow-up".
import { onCleanup } from "solid-js";
import { Portal } from "solid-js/web";

export function FollowUpMenu(props: { x: number; y: number; onChoose: () => void; onClose: () => void }) {
  let menu!: HTMLDivElement;
  const onPointerDown = (e: PointerEvent) => {
    if (!menu.contains(e.target as Node)) props.onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") props.onClose();
  };
  const onBlur = () => props.onClose();
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", onBlur);
  onCleanup(() => {
    document.removeEventListener("pointerdown", onPointerDown, true);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("blur", onBlur);
  });
  return (
    <Portal>
      <div
        ref={menu}
        role="menu"
        class="fixed z-50 min-w-40 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md"
        style={{ left: `${props.x}px`, top: `${props.y}px` }}
      >
        <button
          type="button"
          role="menuitem"
          class="w-full rounded-sm px-2 py-1.5 text-left hover:bg-accent"
          onClick={() => props.onChoose()}
        >
          Add follow-up
        </button>
      </div>
    </Portal>
  );
}
