import { Router } from "@solidjs/router";
import { lazy } from "solid-js";
import { render } from "solid-js/web";
import { routes } from "./routes";

// Relative dates of the models screen; loaded beside the frame, not awaited.
void import("./lib/dates");

const AppFrame = lazy(() => import("./components/frame/AppFrame"));

render(() => <Router root={AppFrame}>{routes}</Router>, document.getElementById("root")!);
