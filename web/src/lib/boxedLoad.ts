// An asynchronous value shown in one box of the page: reading it never suspends and never
// throws, so a slow or failing load stays inside the box that shows it.
import { createEffect, createSignal, on, onCleanup, type Accessor } from "solid-js";
import { errorText } from "./ipc";

export type Loaded<T> = { state: "loading" } | { state: "ready"; value: T } | { state: "failed"; error: string };

/** Loads `fetch(source())` again whenever the source changes; a stale answer is dropped. */
export function createBoxedLoad<S, T>(source: Accessor<S>, fetch: (source: S) => Promise<T>): Accessor<Loaded<T>> {
  const [loaded, setLoaded] = createSignal<Loaded<T>>({ state: "loading" });
  createEffect(
    on(source, (value) => {
      let stale = false;
      onCleanup(() => (stale = true));
      setLoaded({ state: "loading" });
      fetch(value).then(
        (result) => !stale && setLoaded({ state: "ready", value: result }),
        (err) => !stale && setLoaded({ state: "failed", error: errorText(err) }),
      );
    }),
  );
  return loaded;
}

/** The value of a finished load, else undefined. */
export function loadedValue<T>(loaded: Loaded<T>): T | undefined {
  return loaded.state === "ready" ? loaded.value : undefined;
}

/** The error text of a failed load, else undefined. */
export function loadError(loaded: Loaded<unknown>): string | undefined {
  return loaded.state === "failed" ? loaded.error : undefined;
}
