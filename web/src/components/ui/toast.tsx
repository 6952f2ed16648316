// The interface's one toaster and the four kinds of toast that the screens show. The toast library
// (its code and its style sheet) loads with the first toast: a start-up that shows none does not
// load, parse and mount it. Toasts asked for meanwhile are shown in the order asked.
import { createSignal, lazy, Show, Suspense } from "solid-js";
import type { Notifier } from "~/lib/notify";
import { preferredColorMode } from "~/stores/colorMode";

type Sonner = typeof import("solid-sonner");
type Toast = Sonner["toast"];

let library: Promise<Sonner> | undefined;
const [wanted, setWanted] = createSignal(false);

function loadLibrary(): Promise<Sonner> {
  library ??= import("solid-sonner").catch((err: unknown) => {
    library = undefined; // the next toast tries again
    throw err;
  });
  return library;
}

const Sonner = lazy(() =>
  loadLibrary().then(
    (m) => ({ default: m.Toaster }),
    () => ({ default: () => null }),
  ),
);

/** Runs `show` with the library's toast function, mounting the toaster first when none is yet. */
function withToast(show: (toast: Toast) => void): void {
  setWanted(true);
  void loadLibrary().then(
    (m) => show(m.toast),
    () => {},
  );
}

/** Bottom right, close buttons, coloured by kind, 4 s, at most three visible, Alt+T to focus. */
export function Toaster() {
  return (
    <Show when={wanted()}>
      <Suspense>
        <Sonner
          position="bottom-right"
          theme={preferredColorMode()}
          closeButton
          richColors
          duration={4000}
          visibleToasts={3}
          hotkey={["altKey", "KeyT"]}
          style={{ "font-family": "var(--font-sans)" }}
        />
      </Suspense>
    </Show>
  );
}

export function showSuccess(text: string): void {
  withToast((toast) => toast.success(text));
}

/** A button of a toast that does again what failed. */
export interface ToastAction {
  label: string;
  onClick: () => void;
}

/**
 * An error toast; `details` (the raw error text) goes under the sentence in small type, `action`
 * is a button beside it.
 */
export function showError(text: string, details?: string, action?: ToastAction): void {
  if (details === undefined && action === undefined) {
    withToast((toast) => toast.error(text));
    return;
  }
  const options = {
    ...(details === undefined ? {} : { description: details }),
    // A toast that offers to try again stays long enough to be taken up.
    ...(action === undefined
      ? {}
      : { action: { label: action.label, onClick: () => action.onClick() }, duration: 10_000 }),
  };
  withToast((toast) => toast.error(text, options));
}

export function showWarning(text: string, details?: string): void {
  withToast((toast) => toast.warning(text, details === undefined ? undefined : { description: details }));
}

interface PromiseToastTexts<T> {
  loading: string;
  success: string | ((value: T) => string);
  error: (failure: unknown) => string;
}

/** A toast that reads `loading` while the operation runs, then its success or error text. */
export function showPromise<T>(operation: Promise<T>, texts: PromiseToastTexts<T>): Promise<T> {
  withToast((toast) =>
    toast.promise(operation, {
      loading: texts.loading,
      success: (value: T) => (typeof texts.success === "function" ? texts.success(value) : texts.success),
      error: (failure: unknown) => texts.error(failure),
    }),
  );
  return operation;
}

/** The stores' notices, shown as toasts. */
export const toastNotifier: Notifier = { error: showError, warning: showWarning };
