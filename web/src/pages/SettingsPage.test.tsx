import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import type { ParentProps } from "solid-js";
import { colorMode } from "~/stores/colorMode";
import { devMode, setDevMode } from "~/stores/devMode";
import { clearRestart, restartRequired } from "~/stores/restart";
import { AppStoresContext, createAppStores, type AppStores } from "~/stores/app";
import { defaultSettings, type Settings, type SettingsStore } from "~/stores/settings";
import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { localModel, resetModelState } from "~/test/models";
import { clearToasts, details, texts } from "~/test/toasts";
import { NOT_AN_ADDRESS, readServerAddress, UNSUPPORTED_SCHEME } from "~/lib/serverAddress";
import SettingsPage, { TITLE_PROMPT_HINT, zoomFromText, zoomPercent } from "./SettingsPage";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

let bridge: FakeBridge;
let stores: AppStores;
let store: SettingsStore;

/** Provides this test's stores to the screen. */
function wrapper(props: ParentProps) {
  return <AppStoresContext.Provider value={stores}>{props.children}</AppStoresContext.Provider>;
}

beforeEach(async () => {
  bridge = installFakeBridge();
  await resetModelState(bridge, [localModel("llama3:latest"), localModel("qwen3:4b")]);
  bridge.on("set_settings", (args) => args.newSettings);
  stores = createAppStores();
  store = stores.settings;
  clearRestart("ollama.uri");
  setDevMode(false);
  clearToasts();
});

/** The whole records sent with set_settings, in order. */
const saves = () => bridge.callsOf("set_settings").map((c) => c.args.newSettings as Settings);
const field = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;

function typeAndLeave(input: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  fireEvent.focus(input);
  fireEvent.input(input, { target: { value: text } });
  fireEvent.blur(input);
}

/** Opens a drop-down list by its label and picks an option by its text. */
async function choose(label: string, option: string): Promise<void> {
  const trigger = screen.getByRole("button", { name: new RegExp(label) });
  fireEvent.pointerDown(trigger, { pointerType: "mouse", button: 0, pointerId: 1 });
  fireEvent.click(trigger);
  const item = await screen.findByRole("option", { name: option });
  fireEvent.pointerDown(item, { pointerType: "mouse", button: 0, pointerId: 1 });
  fireEvent.pointerUp(item, { pointerType: "mouse", button: 0, pointerId: 1 });
  fireEvent.click(item);
  await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
}

describe("settings values", () => {
  it.each([
    ["5", 3],
    ["0.1", 0.3],
    [" 1.5 ", 1.5],
    ["", null],
    ["  ", null],
    ["abc", undefined],
  ])("zoom typed as %j stores %s", (typed, stored) => {
    expect(zoomFromText(typed)).toBe(stored);
  });

  it.each([
    ["HTTP://LocalHost:11500", "http://localhost:11500/"],
    [" http://127.0.0.1:11434/api ", "http://127.0.0.1:11434/api"],
    ["", null],
    ["localhost:11434", "http://localhost:11434/"],
    ["127.0.0.1:11434", "http://127.0.0.1:11434/"],
    ["[::1]:11434", "http://[::1]:11434/"],
    ["ollama.lan", "http://ollama.lan/"],
    ["https://user:secret@ollama.lan:8443", "https://user:secret@ollama.lan:8443/"],
  ])("address typed as %j stores %s", (typed, stored) => {
    expect(readServerAddress(typed)).toEqual({ ok: true, uri: stored });
  });

  it.each([
    ["ftp://files.example", UNSUPPORTED_SCHEME],
    ["file:///etc/passwd", UNSUPPORTED_SCHEME],
    ["javascript:alert(1)", UNSUPPORTED_SCHEME],
    ["localhost:99999", NOT_AN_ADDRESS],
    ["http://", NOT_AN_ADDRESS],
    ["not a url", NOT_AN_ADDRESS],
  ])("address typed as %j is refused with a message", (typed, message) => {
    expect(readServerAddress(typed)).toEqual({ ok: false, message });
  });

  it("writes the zoom as a percentage", () => {
    expect(zoomPercent(null)).toBe("100%");
    expect(zoomPercent(3)).toBe("300%");
    expect(zoomPercent(1.1)).toBe("110%");
  });
});

describe("SettingsPage", () => {
  it("shows its five sections and the stored values", () => {
    store.updateSetting("appearance", "zoom", 1.25);
    store.updateSetting("ollama", "uri", "http://127.0.0.1:11500/");
    render(() => <SettingsPage />, { wrapper });
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Appearance",
      "Ollama",
      "Title Generation",
      "Experimental",
      "Developer Mode",
    ]);
    expect(field("zoom").value).toBe("1.25");
    expect(document.querySelector("[data-role=zoom-percent]")!.textContent).toBe("125%");
    expect(field("uri").value).toBe("http://127.0.0.1:11500/");
    expect(field("uri").placeholder).toBe("http://127.0.0.1:11434");
    expect(screen.getByText(TITLE_PROMPT_HINT)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();
  });

  it("saves the clamped zoom on leaving the field, and nothing when it was not typed in", async () => {
    render(() => <SettingsPage />, { wrapper });
    fireEvent.focus(field("zoom"));
    fireEvent.blur(field("zoom"));
    expect(saves()).toEqual([]);
    typeAndLeave(field("zoom"), "5");
    expect(store.settings.appearance.zoom).toBe(3);
    expect(field("zoom").value).toBe("3");
    expect(document.querySelector("[data-role=zoom-percent]")!.textContent).toBe("300%");
    typeAndLeave(field("zoom"), "");
    expect(document.querySelector("[data-role=zoom-percent]")!.textContent).toBe("100%");
    const sent = saves();
    expect(sent.map((s) => s.appearance.zoom)).toEqual([3, null]);
    expect(sent[0]).toEqual({ ...defaultSettings(), appearance: { ...defaultSettings().appearance, zoom: 3 } });
  });

  it("offers Restart while the address differs from the one the screen opened with", async () => {
    store.updateSetting("ollama", "uri", "http://127.0.0.1:11434/");
    render(() => <SettingsPage />, { wrapper });
    typeAndLeave(field("uri"), "HTTP://Other.Host:11434");
    expect(saves().at(-1)!.ollama.uri).toBe("http://other.host:11434/");
    expect(restartRequired()).toEqual(["ollama.uri"]);
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
    // The bar says why it offers a restart.
    expect(document.querySelector('[data-part="restart-reason"]')!.textContent).toBe(
      "The Ollama server's address has changed; the program uses the new one from its next start.",
    );
    typeAndLeave(field("uri"), "http://127.0.0.1:11434");
    expect(restartRequired()).toEqual([]);
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();
    typeAndLeave(field("uri"), "other.host:1");
    expect(store.settings.ollama.uri).toBe("http://other.host:1/");
    await flush();

    bridge.on("plugin:process|restart", () => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await waitFor(() =>
      expect(bridge.callsOf("plugin:process|restart")).toEqual([{ cmd: "plugin:process|restart", args: {} }]),
    );
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("keeps text that is no address in the field with a message, saving nothing", () => {
    store.updateSetting("ollama", "uri", "http://127.0.0.1:11500/");
    render(() => <SettingsPage />, { wrapper });
    for (const [typed, message] of [
      ["ftp://files.example", UNSUPPORTED_SCHEME],
      ["localhost:99999", NOT_AN_ADDRESS],
    ]) {
      typeAndLeave(field("uri"), typed);
      expect(field("uri").value).toBe(typed);
      expect(document.querySelector("[data-role=uri-error]")!.textContent).toBe(message);
      expect(field("uri").getAttribute("aria-invalid")).toBe("true");
    }
    expect(saves()).toEqual([]);
    expect(store.settings.ollama.uri).toBe("http://127.0.0.1:11500/");
    // Mended, it is saved and the message goes.
    typeAndLeave(field("uri"), "localhost:11434");
    expect(store.settings.ollama.uri).toBe("http://localhost:11434/");
    expect(document.querySelector("[data-role=uri-error]")).toBeNull();
  });

  it("compares addresses as the back end uses them: the default, a trailing slash and the path do not count", async () => {
    bridge.on("get_settings", () => ({ ...defaultSettings(), ollama: { uri: null } }));
    await store.fetchSettings();
    render(() => <SettingsPage />, { wrapper });
    for (const same of ["http://127.0.0.1:11434", "127.0.0.1:11434/", "http://127.0.0.1:11434/api/"]) {
      typeAndLeave(field("uri"), same);
      expect(restartRequired()).toEqual([]);
    }
    typeAndLeave(field("uri"), "http://127.0.0.1:11435");
    expect(restartRequired()).toEqual(["ollama.uri"]);
    typeAndLeave(field("uri"), "");
    expect(store.settings.ollama.uri).toBeNull();
    expect(restartRequired()).toEqual([]);
  });

  it("keeps the Restart offer after leaving Settings and coming back: the address in use is read once per start", async () => {
    bridge.on("get_settings", () => ({ ...defaultSettings(), ollama: { uri: "http://127.0.0.1:11500/" } }));
    await store.fetchSettings();
    const first = render(() => <SettingsPage />, { wrapper });
    typeAndLeave(field("uri"), "http://10.0.0.1:1/");
    expect(restartRequired()).toEqual(["ollama.uri"]);
    first.unmount();
    // A later read of the settings (the file now holds the new address) changes nothing.
    bridge.on("get_settings", () => ({ ...defaultSettings(), ollama: { uri: "http://10.0.0.1:1/" } }));
    await store.fetchSettings();
    render(() => <SettingsPage />, { wrapper });
    expect(restartRequired()).toEqual(["ollama.uri"]);
    expect(screen.getByRole("button", { name: "Restart" })).toBeTruthy();
  });

  it("shows the password of the address only while the field is being edited", () => {
    store.updateSetting("ollama", "uri", "http://me:s3cret@ollama.lan:11434/");
    render(() => <SettingsPage />, { wrapper });
    expect(field("uri").value).toBe("http://me:•••@ollama.lan:11434/");
    fireEvent.focus(field("uri"));
    expect(field("uri").value).toBe("http://me:s3cret@ollama.lan:11434/");
    fireEvent.blur(field("uri"));
    expect(field("uri").value).toBe("http://me:•••@ollama.lan:11434/");
    expect(saves()).toEqual([]);
    typeAndLeave(field("uri"), "http://me:other@ollama.lan:11434");
    expect(saves().at(-1)!.ollama.uri).toBe("http://me:other@ollama.lan:11434/");
    expect(field("uri").value).toBe("http://me:•••@ollama.lan:11434/");
  });

  it("puts a field back to what is stored when its save fails, and says why", async () => {
    bridge.on("get_settings", () => ({
      ...defaultSettings(),
      appearance: { ...defaultSettings().appearance, zoom: 1.25 },
    }));
    await store.fetchSettings();
    render(() => <SettingsPage />, { wrapper });
    bridge.on("set_settings", () => {
      throw "Io(ReadOnlyFilesystem)";
    });
    typeAndLeave(field("zoom"), "2");
    expect(field("zoom").value).toBe("2");
    await waitFor(() => expect(field("zoom").value).toBe("1.25"));
    expect(store.settings.appearance.zoom).toBe(1.25);
    expect(texts("error")).toEqual([
      "The settings could not be saved. A file could not be read or written: the file system is read-only.",
    ]);
    expect(details("error")).toEqual(["Io(ReadOnlyFilesystem)"]);

    // A later save that goes through is what the screen then shows.
    bridge.on("set_settings", (args) => args.newSettings);
    typeAndLeave(field("zoom"), "2");
    await flush();
    expect(store.settings.appearance.zoom).toBe(2);
    expect(texts("error")).toHaveLength(1);
  });

  it("restarts only after the saves in flight, and not when one fails", async () => {
    bridge.on("plugin:process|restart", () => new Promise(() => {}));
    render(() => <SettingsPage />, { wrapper });
    const held = bridge.hold("set_settings");
    typeAndLeave(field("uri"), "http://10.0.0.1:1");
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await flush();
    expect(bridge.callsOf("plugin:process|restart")).toEqual([]);
    held.reject("Io(PermissionDenied)");
    await waitFor(() => expect(texts("error")).toHaveLength(1));
    expect(bridge.callsOf("plugin:process|restart")).toEqual([]);
    // The failed address is gone again, and with it the offer.
    expect(store.settings.ollama.uri).toBeNull();
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();

    const next = bridge.hold("set_settings");
    typeAndLeave(field("uri"), "http://10.0.0.1:1");
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await flush();
    expect(bridge.callsOf("plugin:process|restart")).toEqual([]);
    next.resolve(null);
    await waitFor(() => expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1));
  });

  it("saves the title prompt trimmed on every blur, each keystroke only stored", async () => {
    render(() => <SettingsPage />, { wrapper });
    const area = screen.getByLabelText("System Prompt") as HTMLTextAreaElement;
    fireEvent.focus(area);
    fireEvent.blur(area);
    expect(saves().map((s) => s["title-generation"]["system-prompt"])).toEqual([null]);
    fireEvent.input(area, { target: { value: "  Short title  " } });
    expect(store.settings["title-generation"]["system-prompt"]).toBe("  Short title  ");
    expect(saves()).toHaveLength(1);
    fireEvent.blur(area);
    expect(saves().at(-1)!["title-generation"]["system-prompt"]).toBe("Short title");
  });

  it("saves the switches at once, the rail's head-to-head switch included; dev mode is not saved", () => {
    render(() => <SettingsPage />, { wrapper });
    fireEvent.click(screen.getByLabelText("Head-to-head mode"));
    expect(store.h2hEnabled()).toBe(true);
    expect(saves().at(-1)!.h2h).toBe(true);
    fireEvent.click(screen.getByLabelText("Generate chat titles"));
    expect(saves().at(-1)!["title-generation"].enabled).toBe(false);
    const count = saves().length;
    fireEvent.click(screen.getByLabelText("Developer mode"));
    expect(devMode()).toBe(true);
    expect(saves()).toHaveLength(count);
  });

  it("chooses a colour mode, and choosing it again falls back to system", async () => {
    render(() => <SettingsPage />, { wrapper });
    await choose("Color Mode", "light");
    expect(store.settings.appearance["color-mode"]).toBe("light");
    expect(colorMode()).toBe("light");
    await choose("Color Mode", "light");
    expect(store.settings.appearance["color-mode"]).toBe("system");
    expect(saves().map((s) => s.appearance["color-mode"])).toEqual(["light", "system"]);
  });

  it("offers the session model and the local models for titles", async () => {
    render(() => <SettingsPage />, { wrapper });
    await flush();
    await choose("Model", "qwen3:4b");
    expect(store.settings["title-generation"].model).toBe("qwen3:4b");
    await choose("Model", "(Use session model)");
    expect(store.settings["title-generation"].model).toBeNull();
    expect(saves().map((s) => s["title-generation"].model)).toEqual(["qwen3:4b", null]);
  });
});
