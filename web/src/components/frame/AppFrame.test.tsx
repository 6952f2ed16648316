import { createMemoryHistory, MemoryRouter } from "@solidjs/router";
import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { routes } from "~/routes";
import { setDevMode } from "~/stores/devMode";
import { AppStoresContext, createAppStores, type AppStores } from "~/stores/app";
import { defaultSettings } from "~/stores/settings";
import { installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import AppFrame from "./AppFrame";
import { LOWER_ENTRIES, upperEntries } from "./navEntries";

let bridge: FakeBridge;
let stores: AppStores;

beforeEach(() => {
  bridge = installFakeBridge();
  stores = createAppStores();
  setDevMode(false);
});

function renderAt(path: string) {
  const history = createMemoryHistory();
  history.set({ value: path });
  const result = render(() => (
    <AppStoresContext.Provider value={stores}>
      <MemoryRouter history={history} root={AppFrame}>
        {routes}
      </MemoryRouter>
    </AppStoresContext.Provider>
  ));
  return { ...result, history };
}

function railNames(): string[] {
  return screen.getAllByRole("link").map((a) => a.getAttribute("aria-label")!);
}

function activeNames(): string[] {
  return screen
    .getAllByRole("link")
    .filter((a) => a.hasAttribute("data-active"))
    .map((a) => a.getAttribute("aria-label")!);
}

describe("navigation rail entries", () => {
  const entries = [...upperEntries(true), ...LOWER_ENTRIES];
  it.each([
    ["/", ["Sessions"]],
    ["", ["Sessions"]],
    ["/h2h", ["Head-to-head"]],
    ["/h2h/7", ["Head-to-head"]],
    ["/agent-templates", ["Agent Seeds"]],
    ["/models", ["Models"]],
    ["/models/llama3", ["Models"]],
    ["/settings", ["Settings"]],
    ["/sessions", []],
    ["/x/models", []],
  ])("at %j the active entries are %j", (path, names) => {
    expect(entries.filter((e) => e.activePattern.test(path)).map((e) => e.name)).toEqual(names);
  });
});

describe("AppFrame", () => {
  it("shows the rail for the h2h switch and follows it without a reload", async () => {
    bridge.on("get_settings", () => ({ ...defaultSettings(), h2h: null }));
    await stores.settings.fetchSettings();
    renderAt("/");
    expect(railNames()).toEqual(["Sessions", "Models", "Settings"]);

    stores.settings.updateSetting("h2h", true);
    expect(railNames()).toEqual(["Sessions", "Head-to-head", "Agent Seeds", "Models", "Settings"]);
    stores.settings.updateSetting("h2h", false);
    expect(railNames()).toEqual(["Sessions", "Models", "Settings"]);
  });

  it("shows the page loader while a screen loads, then the screen, and marks its entry active", async () => {
    const { container } = renderAt("/models");
    expect(screen.getByText("Loading page...")).toBeTruthy();
    await waitFor(() => expect(container.querySelector('[data-screen="models"]')).toBeTruthy(), { timeout: 5000 });
    expect(activeNames()).toEqual(["Models"]);
  });

  it.each([
    ["/", "sessions"],
    ["/settings", "settings"],
    ["/agent-templates", "agent-seeds"],
    ["/h2h", "h2h"],
  ])("routes %s to its screen even with the h2h switch off", async (path, id) => {
    const { container } = renderAt(path);
    // A screen's module is loaded on first use; the chat screen brings the Markdown renderer along.
    await waitFor(() => expect(container.querySelector(`[data-screen="${id}"]`)).toBeTruthy(), { timeout: 5000 });
  });

  it("keeps the head-to-head screens routable with their entries hidden", async () => {
    const { container } = renderAt("/h2h");
    await waitFor(() => expect(container.querySelector('[data-screen="h2h"]')).toBeTruthy(), { timeout: 5000 });
    expect(railNames()).not.toContain("Head-to-head");
    expect(activeNames()).toEqual([]);
  });

  it("draws rail entries as links that cannot be dragged", () => {
    renderAt("/nowhere");
    for (const link of screen.getAllByRole("link")) expect(link.getAttribute("draggable")).toBe("false");
  });

  it("names a rail entry in a tooltip to its right while the pointer rests on it", () => {
    vi.useFakeTimers();
    try {
      renderAt("/nowhere");
      const link = screen.getByRole("link", { name: "Models" });
      link.getBoundingClientRect = () => new DOMRect(12, 60, 40, 40);
      const tooltip = () => document.querySelector<HTMLElement>('[role="tooltip"]');
      fireEvent.pointerEnter(link, { pointerType: "mouse" });
      expect(tooltip()).toBeNull();
      vi.advanceTimersByTime(300);
      expect(tooltip()?.textContent).toBe("Models");
      expect([tooltip()!.style.left, tooltip()!.style.top]).toEqual(["52px", "80px"]);
      fireEvent.pointerLeave(link);
      expect(tooltip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows an empty page area for a path without a route", async () => {
    const { container } = renderAt("/nowhere");
    await Promise.resolve();
    expect(container.querySelector("main")!.children).toHaveLength(0);
    expect(railNames()).toEqual(["Sessions", "Models", "Settings"]);
  });

  it("changes the route on a rail click without reloading", async () => {
    const { container, history } = renderAt("/");
    await waitFor(() => expect(container.querySelector('[data-screen="sessions"]')).toBeTruthy());
    fireEvent.click(screen.getByRole("link", { name: "Settings" }));
    await waitFor(() => expect(container.querySelector('[data-screen="settings"]')).toBeTruthy());
    await waitFor(() => expect(history.get()).toBe("/settings"));
    expect(activeNames()).toEqual(["Settings"]);
  });

  it("writes the zoom rule from the setting", () => {
    renderAt("/nowhere");
    const rule = () => document.getElementById("ui-zoom")!.textContent;
    expect(document.querySelectorAll("#ui-zoom")).toHaveLength(1);
    expect(rule()).toBe("");
    stores.settings.updateSetting("appearance", "zoom", 1.5);
    expect(rule()).toBe("html { font-size: 24px }");
    stores.settings.updateSetting("appearance", "zoom", 0.3);
    expect(rule()).toBe("html { font-size: 4.8px }");
    stores.settings.updateSetting("appearance", "zoom", 1.1);
    expect(rule()).toBe("html { font-size: 17.6px }");
    stores.settings.updateSetting("appearance", "zoom", null);
    expect(rule()).toBe("");
  });

  it("shows the Dev Mode badge only while DevMode is on, and its options dialog on a click", async () => {
    renderAt("/nowhere");
    expect(screen.queryByText("Dev Mode")).toBeNull();
    setDevMode(true);
    fireEvent.click(await screen.findByText("Dev Mode"));
    expect(await screen.findByText("Developer Mode Options")).toBeTruthy();
    expect(screen.getByText("Re-rendering flash")).toBeTruthy();
    setDevMode(false);
    await waitFor(() => expect(screen.queryByText("Dev Mode")).toBeNull());
    expect(screen.queryByText("Developer Mode Options")).toBeNull();
  });
});
