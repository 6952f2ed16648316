// SettingsStore: the back end's settings as the interface holds them.
import { createEffect, createRoot, on } from "solid-js";
import { createStore, reconcile, unwrap } from "solid-js/store";
import { invoke } from "~/lib/ipc";
import { setColorMode, type ColorMode } from "./colorMode";

export interface AppearanceSettings {
  "color-mode": ColorMode;
  light: string | null;
  dark: string | null;
  zoom: number | null;
}

export interface OllamaSettings {
  uri: string | null;
}

export interface TitleGenerationSettings {
  enabled: boolean;
  model: string | null;
  "system-prompt": string | null;
}

export interface Settings {
  appearance: AppearanceSettings;
  ollama: OllamaSettings;
  "title-generation": TitleGenerationSettings;
  h2h: boolean | null;
}

/** The values held until the back end's settings arrive (the back end's own defaults). */
export function defaultSettings(): Settings {
  return {
    appearance: { "color-mode": "system", light: null, dark: null, zoom: null },
    ollama: { uri: null },
    "title-generation": { enabled: true, model: null, "system-prompt": null },
    h2h: null,
  };
}

const [settings, setSettings] = createStore<Settings>(defaultSettings());

/** Read access to every key, reactively. */
export { settings };

/** Sets one value, reactively, without saving: `updateSetting("appearance", "zoom", 1.5)`. */
export const updateSetting = setSettings;

/** The head-to-head switch: `h2h`, false while it is null. */
export function h2hEnabled(): boolean {
  return settings.h2h ?? false;
}

/** A plain copy of the whole store, as it is sent to the back end. */
export function settingsSnapshot(): Settings {
  return JSON.parse(JSON.stringify(unwrap(settings))) as Settings;
}

/** Sends the whole store with `set_settings`; neither the result nor a failure is looked at. */
export async function persistSettings(): Promise<void> {
  try {
    await invoke("set_settings", { newSettings: settingsSnapshot() });
  } catch {
    // The store keeps the new values; the file keeps the old ones until the next save.
  }
}

const TOP_LEVEL_KEYS = ["appearance", "ollama", "title-generation", "h2h"] as const;

/** Reads the back end's settings; they replace the store's four top-level values one by one. */
export async function fetchSettings(): Promise<void> {
  let result: unknown;
  try {
    result = await invoke<unknown>("get_settings");
  } catch {
    return; // The defaults stay.
  }
  if (result === null || typeof result !== "object") return;
  const incoming = result as Partial<Settings>;
  for (const key of TOP_LEVEL_KEYS) {
    if (!(key in incoming)) continue;
    const value = incoming[key];
    if (value !== null && typeof value === "object") {
      setSettings(key, reconcile(value as never));
    } else {
      setSettings(key, value as never);
    }
  }
}

createRoot(() => {
  createEffect(
    on(
      () => settings.appearance["color-mode"],
      (mode) => {
        if (mode) setColorMode(mode);
      },
    ),
  );
});
