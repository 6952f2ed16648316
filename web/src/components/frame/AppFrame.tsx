// The frame every screen stands in: the rail, the page area, the toaster, zoom and dev mode.
import type { RouteSectionProps } from "@solidjs/router";
import { lazy, Show, Suspense } from "solid-js";
import { Portal } from "solid-js/web";
import { PageLoader } from "~/components/Loader";
import { contentCacheKey } from "~/components/chat/bubble/chatRow";
import { followMarkdownStream } from "~/components/markdown/LazyMarkdown";
import { setAnswerTextSink } from "~/lib/answerText";
import { useAppLinks } from "~/lib/appLinks";
import { setNotifier } from "~/lib/notify";
import { Toaster, toastNotifier } from "~/components/ui/toast";
import { devMode } from "~/stores/devMode";
import { appStores, useSettings } from "~/stores/app";
import { NavRail } from "./NavRail";

const DevModePanel = lazy(() => import("./DevModePanel"));

// Loading this module brings the stores up, shows their notices and reads the back end's settings.
setNotifier(toastNotifier);
// Answers streaming where no bubble shows them are formatted on, for when one is shown again.
setAnswerTextSink((id, text, streaming) => followMarkdownStream(contentCacheKey({ id }), text, streaming));
void appStores.settings.fetchSettings();

/** The root font size at zoom 1, which every rem of the interface is measured in. */
const ROOT_FONT_PX = 16;

/**
 * The text of the "ui-zoom" rule: empty while the zoom is null, so that it stays 1. The zoom scales
 * the root font size, and with it every rem-sized box, icon and text. CSS `zoom` on WebKitGTK
 * leaves the geometry that popovers and pointer targets are placed by in unzoomed units, and a
 * relative root size is held at WebKit's 9px minimum, so the size is written in pixels.
 */
function zoomRule(zoom: number | null | undefined): string {
  return typeof zoom === "number" ? `html { font-size: ${Number((zoom * ROOT_FONT_PX).toFixed(4))}px }` : "";
}

export default function AppFrame(props: RouteSectionProps) {
  const { settings } = useSettings();
  useAppLinks();
  return (
    <>
      <Portal mount={document.head}>
        <style id="ui-zoom">{zoomRule(settings.appearance.zoom)}</style>
      </Portal>
      <Toaster />
      <div class="flex h-screen w-screen overflow-hidden">
        <NavRail />
        <main class="relative h-full min-w-0 flex-1 overflow-hidden">
          <Suspense fallback={<PageLoader text="Loading page..." />}>{props.children}</Suspense>
        </main>
      </div>
      <Show when={devMode()}>
        <Suspense>
          <DevModePanel />
        </Suspense>
      </Show>
    </>
  );
}
