import { installFakeBridge } from "./fakeBridge";

let prefersDark = true;

/** What the desktop's "(prefers-color-scheme: dark)" answers in tests. */
export function setPrefersDark(dark: boolean): void {
  prefersDark = dark;
}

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

// jsdom has no layout: the router's scroll reset has nothing to do.
window.scrollTo = () => {};
