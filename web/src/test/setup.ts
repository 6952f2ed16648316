import { preloadMarkdown } from "~/components/markdown/LazyMarkdown";
import { setNotifier } from "~/lib/notify";
import { installFakeBridge } from "./fakeBridge";
import { formatInPage } from "./formatter";
import { showError, showWarning } from "./toasts";

let prefersDark = true;

/** What the desktop's "(prefers-color-scheme: dark)" answers in tests. */
export function setPrefersDark(dark: boolean): void {
  prefersDark = dark;
}

// Files that run where the formatting worker does (no DOM) need none of the page's set-up.
if (typeof window !== "undefined") {
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    writable: true,
    value: (query: string) => ({
      matches: query === "(prefers-color-scheme: dark)" ? prefersDark : false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }),
  });

  if (!("ResizeObserver" in window)) {
    class ResizeObserverStub {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    Object.defineProperty(window, "ResizeObserver", { configurable: true, value: ResizeObserverStub });
  }

  installFakeBridge();

  // The stores' notices are recorded with the toasts of ./toasts.
  setNotifier({ error: showError, warning: showWarning });

  // jsdom has no layout: the router's scroll reset has nothing to do.
  window.scrollTo = () => {};

  // Bubbles render their Markdown at once, as they do in the program once its chunk has loaded.
  formatInPage();
  await preloadMarkdown();
}
