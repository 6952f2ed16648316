import { createSignal, onCleanup } from "solid-js";

export const PLACEHOLDER_TEXT = "Oh llama, your llama. 🦙";
export const PLACEHOLDER_MESSAGE = `${atob("RGV2aWFudHMsIGZhc2NpbmF0aW5nIGFyZW4ndCB0aGV5Pwo=")} 😏`;

const CLICKS_TO_REVEAL = 10;
const RESET_AFTER_MS = 5000;

/** The centred title of a screen with nothing selected. */
export function PlaceholderTitle() {
  const [revealed, setRevealed] = createSignal(false);
  let clicks = 0;
  let reset: ReturnType<typeof setTimeout> | undefined;

  const cancelReset = () => {
    if (reset !== undefined) clearTimeout(reset);
    reset = undefined;
  };

  const onClick = () => {
    if (revealed()) return;
    clicks += 1;
    cancelReset();
    if (clicks >= CLICKS_TO_REVEAL) {
      setRevealed(true);
      return;
    }
    reset = setTimeout(() => {
      reset = undefined;
      clicks = 0;
    }, RESET_AFTER_MS);
  };

  onCleanup(cancelReset);

  return (
    <div class="flex h-full flex-col items-center justify-center">
      <h2 class="cursor-pointer select-none text-2xl font-bold" onClick={onClick}>
        {revealed() ? PLACEHOLDER_MESSAGE : PLACEHOLDER_TEXT}
      </h2>
    </div>
  );
}
