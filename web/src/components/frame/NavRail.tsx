import { A, useLocation } from "@solidjs/router";
import { createMemo, For } from "solid-js";
import { createHoverTooltip } from "~/components/ui/hoverTooltip";
import { cx } from "~/lib/utils";
import { LOWER_ENTRIES, upperEntries, type NavEntry } from "./navEntries";
import { useSettings } from "~/stores/app";

function NavItem(props: { entry: NavEntry }) {
  const location = useLocation();
  const active = () => props.entry.activePattern.test(location.pathname);
  // A row is made for one entry (the list is keyed by entry), so its icon is read once.
  // eslint-disable-next-line solid/reactivity
  const Icon = props.entry.icon;
  const tip = createHoverTooltip(() => props.entry.name, "right");
  return (
    <div class="group relative flex w-full justify-center">
      <span
        aria-hidden="true"
        class={cx(
          "absolute left-0 top-1/2 h-6 w-1 -translate-y-1/2 rounded-r-full transition-colors",
          active() ? "bg-primary" : "bg-transparent group-hover:bg-secondary",
        )}
      />
      <A
        ref={tip.target}
        href={props.entry.href}
        draggable={false}
        aria-label={props.entry.name}
        aria-current={active() ? "page" : undefined}
        data-active={active() ? "" : undefined}
        activeClass=""
        inactiveClass=""
        {...tip.handlers()}
        class={cx(
          "flex size-10 items-center justify-center rounded-md text-foreground transition-colors",
          "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
          active() ? "bg-secondary" : "hover:bg-secondary/50",
        )}
      >
        <Icon class="size-5" />
      </A>
      {tip.view()}
    </div>
  );
}

/** The vertical bar at the left: the screens above, the settings at the bottom. */
export function NavRail() {
  const { h2hEnabled } = useSettings();
  const upper = createMemo(() => upperEntries(h2hEnabled()));
  return (
    <nav aria-label="Main" class="flex h-full w-16 shrink-0 flex-col items-center justify-between border-r py-3">
      <div class="flex w-full flex-col items-center gap-2" data-group="upper">
        <For each={upper()}>{(entry) => <NavItem entry={entry} />}</For>
      </div>
      <div class="flex w-full flex-col items-center gap-2" data-group="lower">
        <For each={LOWER_ENTRIES}>{(entry) => <NavItem entry={entry} />}</For>
      </div>
    </nav>
  );
}
