// RestartRequired: the setting keys whose change takes effect only after a restart.
import { createSignal } from "solid-js";

const [restartRequired, setRestartRequired] = createSignal<readonly string[]>([]);

export { restartRequired };

/** Moves the key to the end of the list, adding it when absent. */
export function requireRestart(key: string): void {
  setRestartRequired((keys) => [...keys.filter((k) => k !== key), key]);
}

export function clearRestart(key: string): void {
  setRestartRequired((keys) => (keys.includes(key) ? keys.filter((k) => k !== key) : keys));
}
