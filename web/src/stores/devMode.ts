// DevMode and its options; neither is saved anywhere.
import { createSignal } from "solid-js";
import { createStore } from "solid-js/store";

interface DevModeOptions {
  rerenderFlash: boolean;
}

const [devMode, setDevModeSignal] = createSignal(false);
const [devModeOptions, setDevModeOptions] = createStore<DevModeOptions>({ rerenderFlash: false });

export { devMode, devModeOptions };

export function setDevMode(on: boolean): void {
  setDevModeSignal(on);
}

/** The option's value while DevMode is on; nothing while it is off. */
export function devOption<K extends keyof DevModeOptions>(name: K): DevModeOptions[K] | undefined {
  return devMode() ? devModeOptions[name] : undefined;
}

export function setDevOption<K extends keyof DevModeOptions>(name: K, value: DevModeOptions[K]): void {
  setDevModeOptions(name, value);
}
