// The interface's one toaster and the four kinds of toast that the screens show.
import { Toaster as Sonner, toast } from "solid-sonner";
import type { Notifier } from "~/lib/notify";
import { preferredColorMode } from "~/stores/colorMode";

/** Bottom right, close buttons, coloured by kind, 4 s, at most three visible, Alt+T to focus. */
export function Toaster() {
  return (
    <Sonner
      position="bottom-right"
      theme={preferredColorMode()}
      closeButton
      richColors
      duration={4000}
      visibleToasts={3}
      hotkey={["altKey", "KeyT"]}
      style={{ "font-family": '"Inter Variable", ui-sans-serif, system-ui, sans-serif' }}
    />
  );
}

export function showSuccess(text: string): void {
  toast.success(text);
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
    toast.error(text);
    return;
  }
  toast.error(text, {
    ...(details === undefined ? {} : { description: details }),
    // A toast that offers to try again stays long enough to be taken up.
    ...(action === undefined
      ? {}
      : { action: { label: action.label, onClick: () => action.onClick() }, duration: 10_000 }),
  });
}

export function showWarning(text: string, details?: string): void {
  toast.warning(text, details === undefined ? undefined : { description: details });
}

interface PromiseToastTexts<T> {
  loading: string;
  success: string | ((value: T) => string);
  error: (failure: unknown) => string;
}

/** A toast that reads `loading` while the operation runs, then its success or error text. */
export function showPromise<T>(operation: Promise<T>, texts: PromiseToastTexts<T>): Promise<T> {
  toast.promise(operation, {
    loading: texts.loading,
    success: (value: T) => (typeof texts.success === "function" ? texts.success(value) : texts.success),
    error: (failure: unknown) => texts.error(failure),
  });
  return operation;
}

/** The stores' notices, shown as toasts. */
export const toastNotifier: Notifier = { error: showError, warning: showWarning };
