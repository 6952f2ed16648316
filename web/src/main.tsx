// The frame's style sheet is part of the entry, so that the first paint is already styled.
import "~/styles/index.css";
import { Router } from "@solidjs/router";
import { lazy } from "solid-js";
import { render } from "solid-js/web";
import { settleWithin } from "./lib/settle";
import { routes } from "./routes";

// Relative dates of the models screen; loaded beside the frame, not awaited.
void import("./lib/dates");

const AppFrame = lazy(() => import("./components/frame/AppFrame"));

// The current screen's module loads beside the frame's rather than after it, and the first render
// waits for both: the screen then comes in the frame's first paint instead of a paint later.
const path = `/${window.location.pathname.replace(/^\/+/, "")}`;
const screen = routes.find((r) => r.path === path)?.component as { preload?: () => unknown } | undefined;

/** How long the first render waits at most for the interface's font. */
const FONT_WAIT_MS = 500;

// The first layout waits for the interface's font too (its Latin part; it loads while the modules
// do). Laid out before it has arrived, every size and weight of the text would first be looked up
// among the system's fonts (15-25 ms each in WebKitGTK), and laid out again when it came.
const font = settleWithin(document.fonts.load('1em "Inter Variable"'), FONT_WAIT_MS);

void Promise.allSettled([AppFrame.preload(), screen?.preload?.(), font]).then(() =>
  render(() => <Router root={AppFrame}>{routes}</Router>, document.getElementById("root")!),
);
