// Records the toasts that a screen shows; install with
// `vi.mock("~/components/ui/toast", () => import("~/test/toasts"))`.
import type { ToastAction } from "~/components/ui/toast";

export const shown: { kind: string; text: string; details?: string }[] = [];
// The buttons of the toasts that have one, by the toast's place in `shown`.
const actions = new Map<number, ToastAction>();

export function showSuccess(text: string): void {
  shown.push({ kind: "success", text });
}
export function showError(text: string, details?: string, action?: ToastAction): void {
  if (action) actions.set(shown.length, action);
  shown.push(details === undefined ? { kind: "error", text } : { kind: "error", text, details });
}

/** Presses the button of the last toast with that text. */
export function pressAction(text: string, label: string): void {
  const at = shown.map((t) => t.text).lastIndexOf(text);
  const action = actions.get(at);
  if (action?.label !== label) throw new Error(`no "${label}" on the toast "${text}"`);
  action.onClick();
}
export function showWarning(text: string, details?: string): void {
  shown.push(details === undefined ? { kind: "warning", text } : { kind: "warning", text, details });
}

interface Texts<T> {
  loading: string;
  success: string | ((value: T) => string);
  error: (failure: unknown) => string;
}

/** A promise toast: its loading text at once, then its success or error text. */
export function showPromise<T>(operation: Promise<T>, texts: Texts<T>): Promise<T> {
  shown.push({ kind: "loading", text: texts.loading });
  operation.then(
    (value) =>
      shown.push({ kind: "success", text: typeof texts.success === "function" ? texts.success(value) : texts.success }),
    (failure) => shown.push({ kind: "error", text: texts.error(failure) }),
  );
  return operation;
}

export function Toaster() {
  return null;
}

/** The details lines of the toasts of a kind, in order (undefined where a toast has none). */
export function details(kind?: string): (string | undefined)[] {
  return shown.filter((t) => kind === undefined || t.kind === kind).map((t) => t.details);
}

export function texts(kind?: string): string[] {
  return shown.filter((t) => kind === undefined || t.kind === kind).map((t) => t.text);
}

export function clearToasts(): void {
  shown.length = 0;
  actions.clear();
}
