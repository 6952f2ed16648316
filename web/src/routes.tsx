import type { RouteDefinition } from "@solidjs/router";
import { lazy } from "solid-js";

/** All five routes, always registered; each screen is a module of its own. */
export const routes: RouteDefinition[] = [
  { path: "/", component: lazy(() => import("./pages/SessionsPage")) },
  { path: "/models", component: lazy(() => import("./pages/ModelsPage")) },
  { path: "/settings", component: lazy(() => import("./pages/SettingsPage")) },
  { path: "/agent-templates", component: lazy(() => import("./pages/AgentSeedsPage")) },
  { path: "/h2h", component: lazy(() => import("./pages/HeadToHeadPage")) },
];
