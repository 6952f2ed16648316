// Records the toasts that a screen shows; install with
// `vi.mock("~/components/ui/toast", () => import("~/test/toasts"))`.
export const shown: { kind: string; text: string }[] = [];

export function showSuccess(text: string): void {
  shown.push({ kind: "success", text });
}
export function showError(text: string): void {
  shown.push({ kind: "error", text });
}
export function showWarning(text: string): void {
  shown.push({ kind: "warning", text });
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

export function texts(kind?: string): string[] {
  return shown.filter((t) => kind === undefined || t.kind === kind).map((t) => t.text);
}

export function clearToasts(): void {
  shown.length = 0;
}
