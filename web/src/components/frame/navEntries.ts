import Bean from "lucide-solid/icons/bean";
import BotMessageSquare from "lucide-solid/icons/bot-message-square";
import MessagesSquare from "lucide-solid/icons/messages-square";
import Package from "lucide-solid/icons/package";
import Settings from "lucide-solid/icons/settings";
import type { Component } from "solid-js";

export interface NavEntry {
  /** Shown as the tooltip and as the accessible label. */
  name: string;
  icon: Component<{ class?: string }>;
  href: string;
  /** Tested against the current path. */
  activePattern: RegExp;
}

const SESSIONS_ENTRY: NavEntry = {
  name: "Sessions",
  icon: BotMessageSquare,
  href: "/",
  activePattern: /^\/?$/,
};

const H2H_ENTRY: NavEntry = {
  name: "Head-to-head",
  icon: MessagesSquare,
  href: "/h2h",
  activePattern: /^\/h2h/,
};

const SEEDS_ENTRY: NavEntry = {
  name: "Agent Seeds",
  icon: Bean,
  href: "/agent-templates",
  activePattern: /^\/agent-templates/,
};

const MODELS_ENTRY: NavEntry = {
  name: "Models",
  icon: Package,
  href: "/models",
  activePattern: /^\/models/,
};

const SETTINGS_ENTRY: NavEntry = {
  name: "Settings",
  icon: Settings,
  href: "/settings",
  activePattern: /^\/settings/,
};

/** The upper group: the head-to-head entries go between "Sessions" and "Models" while enabled. */
export function upperEntries(h2h: boolean): NavEntry[] {
  return h2h ? [SESSIONS_ENTRY, H2H_ENTRY, SEEDS_ENTRY, MODELS_ENTRY] : [SESSIONS_ENTRY, MODELS_ENTRY];
}

export const LOWER_ENTRIES: NavEntry[] = [SETTINGS_ENTRY];
