// SettingsStore: the back end's settings as the interface holds them.
import { createEffect, createRoot, createSignal, on } from "solid-js";
import { createStore, reconcile, unwrap } from "solid-js/store";
import { call } from "~/lib/commands";
import { notifyFailure } from "~/lib/notify";
import type { Settings } from "~/lib/records";
import { setColorMode } from "./colorMode";

export type { AppearanceSettings, OllamaSettings, Settings, TitleGenerationSettings } from "~/lib/records";

/** The values held until the back end's settings arrive (the back end's own defaults). */
export function defaultSettings(): Settings {
  return {
    appearance: { "color-mode": "system", light: null, dark: null, zoom: null },
    ollama: { uri: null },
    "title-generation": { enabled: true, model: null, "system-prompt": null },
    h2h: null,
  };
}

const TOP_LEVEL_KEYS = ["appearance", "ollama", "title-generation", "h2h"] as const;

export type SettingsStore = ReturnType<typeof createSettingsStore>;

/** The defaults until the back end's settings are read; the colour mode follows the store. */
export function createSettingsStore() {
  const [settings, setSettings] = createStore<Settings>(defaultSettings());

  /** Sets one value, reactively, without saving: `updateSetting("appearance", "zoom", 1.5)`. */
  const updateSetting = setSettings;

  /** The head-to-head switch: `h2h`, false while it is null. */
  function h2hEnabled(): boolean {
    return settings.h2h ?? false;
  }

  /** A plain copy of the whole store, as it is sent to the back end. */
  function settingsSnapshot(): Settings {
    return JSON.parse(JSON.stringify(unwrap(settings))) as Settings;
  }

  function replaceTopLevel(incoming: Partial<Settings>): void {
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

  // ---- Saving -------------------------------------------------------------------------------
  // Saves are sent at once, each with the whole store of its moment. Once every save sent has
  // answered, the newest decides: when it failed, the store goes back to the record that the back
  // end holds (the newest save that went through, or the settings read at start) and an error toast
  // says why, so the screen never shows values that the next start would not.

  let stored: Settings = defaultSettings();
  let sent = 0;
  let newestSaved = 0;
  let inFlight = 0;
  let lastFailure: unknown;
  let waiting: ((saved: boolean) => void)[] = [];

  function settle(): void {
    const saved = newestSaved === sent;
    if (!saved) {
      replaceTopLevel(JSON.parse(JSON.stringify(stored)) as Settings);
      notifyFailure(lastFailure, "The settings could not be saved.");
    }
    const callers = waiting;
    waiting = [];
    for (const resolve of callers) resolve(saved);
  }

  /** Sends the whole store with `set_settings`; a failure is reported once the saves settle. */
  async function persistSettings(): Promise<void> {
    const mine = ++sent;
    const snapshot = settingsSnapshot();
    inFlight++;
    try {
      await call("set_settings", { newSettings: snapshot });
      if (mine > newestSaved) {
        newestSaved = mine;
        stored = snapshot;
      }
    } catch (err) {
      lastFailure = err;
    } finally {
      inFlight--;
      if (inFlight === 0) settle();
    }
  }

  /**
   * Resolves once every save sent so far has answered: true when the newest of them went through
   * (or none was pending), false when it failed and the store went back to what is stored.
   */
  function settingsSaved(): Promise<boolean> {
    if (inFlight === 0) return Promise.resolve(true);
    return new Promise((resolve) => waiting.push(resolve));
  }

  // ---- Reading ------------------------------------------------------------------------------

  // The server address that the back end took at its start: the first settings read by this page.
  const [uriInUse, setUriInUse] = createSignal<string | null | undefined>(undefined);

  /** Reads the back end's settings; they replace the store's four top-level values one by one. */
  async function fetchSettings(): Promise<void> {
    let result: Partial<Settings>;
    try {
      result = await call("get_settings");
    } catch {
      return; // The defaults stay.
    }
    replaceTopLevel(result);
    stored = settingsSnapshot();
    if (uriInUse() === undefined) setUriInUse(settings.ollama?.uri ?? null);
  }

  // The colour mode follows the setting for the life of the store.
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

  return {
    /** Read access to every key, reactively. */
    settings,
    updateSetting,
    h2hEnabled,
    persistSettings,
    settingsSaved,
    /**
     * The Ollama server address of the running back end (null: the default address), as the first
     * answer of `get_settings` gave it; undefined until one has arrived.
     */
    uriInUse,
    fetchSettings,
  };
}
