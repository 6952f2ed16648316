// ColorModeStore: the chosen colour mode and the effective one that the page is drawn in.
import { createEffect, createRoot, createSignal } from "solid-js";
import type { ColorMode } from "~/lib/records";

export type { ColorMode };
type EffectiveColorMode = "light" | "dark";

const [colorMode, setColorModeSignal] = createSignal<ColorMode>("system");
const [preferredColorMode, setPreferredColorMode] = createSignal<EffectiveColorMode>("dark");

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)").matches : false;
}

/** Applies a mode: resolves "system" against the platform's preference read now. */
function apply(mode: ColorMode): void {
  const effective: EffectiveColorMode = mode === "system" ? (systemPrefersDark() ? "dark" : "light") : mode;
  setPreferredColorMode(effective);
  document.body.classList.toggle("dark", effective === "dark");
}

createRoot(() => {
  createEffect(() => apply(colorMode()));
});

export { colorMode, preferredColorMode };

export function setColorMode(mode: ColorMode): void {
  setColorModeSignal(mode);
}
