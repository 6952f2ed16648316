import { For, Show } from "solid-js";

interface Crumb {
  label: string;
  /** A crumb with an action is a link; the last crumb is the current item. */
  onClick?: () => void;
}

export function Breadcrumb(props: { items: Crumb[] }) {
  return (
    <nav aria-label="Breadcrumb">
      <ol class="flex min-w-0 items-center gap-2 text-sm">
        <For each={props.items}>
          {(item, index) => {
            const last = () => index() === props.items.length - 1;
            return (
              <>
                <Show when={index() > 0}>
                  <li aria-hidden="true" class="text-muted-foreground">
                    /
                  </li>
                </Show>
                <li class="min-w-0 truncate">
                  <Show
                    when={!last() && item.onClick}
                    fallback={
                      <span aria-current={last() ? "page" : undefined} class="font-medium text-foreground">
                        {item.label}
                      </span>
                    }
                  >
                    <a
                      role="link"
                      tabIndex={0}
                      class="cursor-pointer text-muted-foreground transition-colors hover:text-foreground"
                      onClick={() => item.onClick?.()}
                      onKeyDown={(event) => {
                        if (event.key === "Enter") item.onClick?.();
                      }}
                    >
                      {item.label}
                    </a>
                  </Show>
                </li>
              </>
            );
          }}
        </For>
      </ol>
    </nav>
  );
}
