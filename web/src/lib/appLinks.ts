// In-app navigation for links on the app's own origin.
//
// The page is served on the shell's custom scheme (corvala://), and the router only takes over
// clicks on http(s) links; without this, every same-origin link would reload the whole page.
import { useNavigate } from "@solidjs/router";
import { onCleanup } from "solid-js";

type Place = Pick<Location, "protocol" | "host">;

/** The in-app path a click should navigate to, or undefined when the click is not ours. */
export function appLinkTarget(evt: MouseEvent, place: Place = window.location): string | undefined {
  if (evt.defaultPrevented || evt.button !== 0 || evt.metaKey || evt.altKey || evt.ctrlKey || evt.shiftKey) {
    return undefined;
  }
  const a = evt.composedPath().find((el): el is HTMLAnchorElement => el instanceof HTMLAnchorElement);
  if (!a || a.target || a.hasAttribute("download") || !a.getAttribute("href")) return undefined;
  // The router handles http(s) pages itself.
  if (place.protocol === "http:" || place.protocol === "https:") return undefined;
  let url: URL;
  try {
    url = new URL(a.href);
  } catch {
    return undefined;
  }
  // Compared by scheme and host: URL gives custom schemes an opaque origin in some engines.
  if (url.protocol !== place.protocol || url.host !== place.host) return undefined;
  return url.pathname + url.search + url.hash;
}

/** Routes same-origin link clicks through the router for as long as the calling component lives. */
export function useAppLinks(): void {
  const navigate = useNavigate();
  const onClick = (evt: MouseEvent) => {
    const to = appLinkTarget(evt);
    if (to === undefined) return;
    evt.preventDefault();
    navigate(to);
  };
  document.addEventListener("click", onClick);
  onCleanup(() => document.removeEventListener("click", onClick));
}
