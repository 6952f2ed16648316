import type { JSX } from "solid-js";

/** The sticky, translucent header of a list pane: bold title at the left, icon buttons at the right. */
export function PageHeader(props: { title: JSX.Element; buttons?: JSX.Element }) {
  return (
    <header class="sticky top-0 z-10 flex h-14 shrink-0 items-center justify-between gap-2 border-b bg-background/80 px-4 backdrop-blur">
      <h1 class="select-none truncate font-bold">{props.title}</h1>
      <div class="flex items-center gap-1">{props.buttons}</div>
    </header>
  );
}
