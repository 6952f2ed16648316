import { installFakeBridge, flush, type FakeBridge } from "~/test/fakeBridge";
import { setPrefersDark } from "~/test/setup";

// Shared across module reloads, like the page's one toaster.
const errors = vi.hoisted(() => [] as string[]);

type SettingsModule = typeof import("./settings");
type SettingsStore = ReturnType<SettingsModule["createSettingsStore"]>;
type ColorModule = typeof import("./colorMode");

const SAVED = {
  appearance: { "color-mode": "light", light: "paper", dark: null, zoom: 1.25 },
  ollama: { uri: "http://127.0.0.1:11500/" },
  "title-generation": { enabled: false, model: "qwen3:4b", "system-prompt": "Title it" },
  h2h: true,
};

/** A reload: every module, the framework included, is instantiated again. */
function freshModules(): void {
  delete (globalThis as { Solid$$?: boolean }).Solid$$;
  vi.resetModules();
}

let bridge: FakeBridge;
let m: SettingsModule;
let s: SettingsStore;
let c: ColorModule;

// Each test starts as a fresh page: new stores, defaults first.
beforeEach(async () => {
  freshModules();
  setPrefersDark(true);
  document.body.className = "dark";
  bridge = installFakeBridge();
  errors.length = 0;
  c = await import("./colorMode");
  m = await import("./settings");
  s = m.createSettingsStore();
  // The store's notices, as the freshly loaded notifier passes them on.
  (await import("~/lib/notify")).setNotifier({ error: (text) => errors.push(text), warning() {} });
});

describe("SettingsStore", () => {
  it("holds the back end's defaults until the settings arrive", () => {
    expect(s.settings).toEqual(m.defaultSettings());
    expect(s.settings.appearance["color-mode"]).toBe("system");
    expect(s.settings["title-generation"].enabled).toBe(true);
    expect(s.h2hEnabled()).toBe(false);
  });

  it("takes every top-level value of get_settings, following colour mode and the h2h switch", async () => {
    bridge.on("get_settings", () => SAVED);
    await s.fetchSettings();
    expect(s.settings).toEqual(SAVED);
    expect(s.h2hEnabled()).toBe(true);
    expect(c.colorMode()).toBe("light");
    expect(document.body.classList.contains("dark")).toBe(false);
  });

  it("replaces a nested record rather than merging it", async () => {
    s.updateSetting("appearance", "zoom", 2);
    bridge.on("get_settings", () => ({ ...SAVED, appearance: { "color-mode": "dark" } }));
    await s.fetchSettings();
    expect(s.settings.appearance).toEqual({ "color-mode": "dark" });
  });

  it("keeps the defaults when get_settings fails", async () => {
    bridge.on("get_settings", () => {
      throw "Settings(Io(PermissionDenied))";
    });
    await expect(s.fetchSettings()).resolves.toBeUndefined();
    expect(s.settings).toEqual(m.defaultSettings());
  });

  it("sends the whole record on persist, with the light and dark texts as received", async () => {
    bridge.on("get_settings", () => SAVED);
    bridge.on("set_settings", (args) => args.newSettings);
    await s.fetchSettings();
    s.updateSetting("appearance", "zoom", 1.5);
    await s.persistSettings();
    expect(bridge.callsOf("set_settings")).toEqual([
      { cmd: "set_settings", args: { newSettings: { ...SAVED, appearance: { ...SAVED.appearance, zoom: 1.5 } } } },
    ]);
  });

  it("sends nulls for unset values rather than leaving keys out", async () => {
    bridge.on("set_settings", () => null);
    await s.persistSettings();
    expect(bridge.callsOf("set_settings")[0].args.newSettings).toEqual(m.defaultSettings());
  });

  it("lets the first answer overwrite a change made before it arrived", async () => {
    const pending = bridge.hold("get_settings");
    const fetching = s.fetchSettings();
    s.updateSetting("h2h", false);
    s.updateSetting("appearance", "zoom", 2);
    pending.resolve(SAVED);
    await fetching;
    expect(s.settings.h2h).toBe(true);
    expect(s.settings.appearance.zoom).toBe(1.25);
  });

  it("sends quick successive saves in order without waiting for one another", async () => {
    const first = bridge.hold("set_settings");
    const second = bridge.hold("set_settings");
    s.updateSetting("appearance", "zoom", 0.5);
    const a = s.persistSettings();
    s.updateSetting("appearance", "zoom", 0.75);
    const b = s.persistSettings();
    const zooms = bridge
      .callsOf("set_settings")
      .map((call) => (call.args.newSettings as { appearance: { zoom: number } }).appearance.zoom);
    expect(zooms).toEqual([0.5, 0.75]);
    second.resolve(null);
    first.reject("Settings(Io(ReadOnlyFilesystem))");
    await expect(Promise.all([a, b])).resolves.toEqual([undefined, undefined]);
  });

  it("goes back to the stored values when set_settings fails, with an error toast", async () => {
    bridge.on("get_settings", () => SAVED);
    await s.fetchSettings();
    bridge.on("set_settings", () => {
      throw "Io(PermissionDenied)";
    });
    s.updateSetting("h2h", false);
    s.updateSetting("appearance", "zoom", 2);
    await s.persistSettings();
    expect(s.settings).toEqual(SAVED);
    expect(errors).toEqual([
      "The settings could not be saved. A file could not be read or written: permission was denied.",
    ]);
  });

  it.each([
    ["the newer save went through: it holds both changes", ["reject", "resolve"], 0.75, 0],
    ["the newer save failed: back to the older one that went through", ["resolve", "reject"], 0.5, 1],
    ["both failed: back to what was read", ["reject", "reject"], 1.25, 1],
  ] as const)("of saves in flight together the newest decides (%s)", async (_, outcomes, zoom, failures) => {
    bridge.on("get_settings", () => SAVED);
    await s.fetchSettings();
    // A later hold answers an earlier call.
    const second = bridge.hold("set_settings");
    const held = [bridge.hold("set_settings"), second];
    s.updateSetting("appearance", "zoom", 0.5);
    const a = s.persistSettings();
    s.updateSetting("appearance", "zoom", 0.75);
    const b = s.persistSettings();
    const saved = s.settingsSaved();
    // Answers arrive in the opposite order.
    for (const i of [1, 0]) {
      if (outcomes[i] === "resolve") held[i].resolve(null);
      else held[i].reject("Io(StorageFull)");
    }
    await Promise.all([a, b]);
    expect(s.settings.appearance.zoom).toBe(zoom);
    expect(errors).toHaveLength(failures);
    await expect(saved).resolves.toBe(failures === 0);
    await expect(s.settingsSaved()).resolves.toBe(true);
  });

  it("takes the address in use from the first settings read only", async () => {
    expect(s.uriInUse()).toBeUndefined();
    bridge.on("get_settings", () => SAVED);
    await s.fetchSettings();
    bridge.on("get_settings", () => ({ ...SAVED, ollama: { uri: "http://10.0.0.1:1/" } }));
    await s.fetchSettings();
    expect(s.settings.ollama.uri).toBe("http://10.0.0.1:1/");
    expect(s.uriInUse()).toBe("http://127.0.0.1:11500/");
  });
});

describe("colour mode", () => {
  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("mode %s with a desktop preferring dark=%s draws %s", (mode, desktopDark, effective) => {
    setPrefersDark(desktopDark);
    // Leave the mode first so that choosing it is a change.
    c.setColorMode(mode === "dark" ? "light" : "dark");
    c.setColorMode(mode);
    expect(c.preferredColorMode()).toBe(effective);
    expect(document.body.classList.contains("dark")).toBe(effective === "dark");
  });

  it("starts from 'system' with the platform's preference read at creation", async () => {
    freshModules();
    setPrefersDark(false);
    const fresh = await import("./colorMode");
    expect(fresh.colorMode()).toBe("system");
    expect(fresh.preferredColorMode()).toBe("light");
    expect(document.body.classList.contains("dark")).toBe(false);
  });

  it("reads the desktop's preference only when the mode changes", () => {
    expect(c.preferredColorMode()).toBe("dark");
    setPrefersDark(false);
    expect(c.preferredColorMode()).toBe("dark");
    c.setColorMode("system");
    expect(c.preferredColorMode()).toBe("dark");
    c.setColorMode("dark");
    c.setColorMode("system");
    expect(c.preferredColorMode()).toBe("light");
  });

  it("follows the setting's colour mode as soon as it changes", async () => {
    s.updateSetting("appearance", "color-mode", "light");
    await flush();
    expect(c.colorMode()).toBe("light");
    expect(document.body.classList.contains("dark")).toBe(false);
    s.updateSetting("appearance", "color-mode", "dark");
    expect(c.preferredColorMode()).toBe("dark");
  });
});

describe("RestartRequired", () => {
  it("keeps each key once, a repeated key moving to the end", async () => {
    const r = await import("./restart");
    r.requireRestart("ollama.uri");
    r.requireRestart("other");
    r.requireRestart("ollama.uri");
    expect(r.restartRequired()).toEqual(["other", "ollama.uri"]);
    r.clearRestart("ollama.uri");
    r.clearRestart("missing");
    expect(r.restartRequired()).toEqual(["other"]);
  });
});

describe("DevMode", () => {
  it("gives option values only while it is on, and starts off on every load", async () => {
    const d = await import("./devMode");
    expect(d.devMode()).toBe(false);
    d.setDevOption("rerenderFlash", true);
    expect(d.devOption("rerenderFlash")).toBeUndefined();
    d.setDevMode(true);
    expect(d.devOption("rerenderFlash")).toBe(true);
    d.setDevMode(false);
    expect(d.devModeOptions.rerenderFlash).toBe(true);

    freshModules();
    const reloaded = await import("./devMode");
    expect(reloaded.devMode()).toBe(false);
    expect(reloaded.devModeOptions.rerenderFlash).toBe(false);
  });
});
