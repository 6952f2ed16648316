// How the stores tell the user about an outcome without knowing how it is shown: the frame installs
// the toasts as the sink at start; until then notices go nowhere.
import { failureOf } from "./failures";

export interface Notifier {
  error(text: string, details?: string): void;
  warning(text: string, details?: string): void;
}

const silent: Notifier = { error() {}, warning() {} };
let sink: Notifier = silent;

/** Installs where notices go; `undefined` drops them again. */
export function setNotifier(notifier: Notifier | undefined): void {
  sink = notifier ?? silent;
}

export function notifyError(text: string, details?: string): void {
  sink.error(text, details);
}

export function notifyWarning(text: string, details?: string): void {
  sink.warning(text, details);
}

/** An error notice for a rejected call: the lead, then the failure's sentence; the raw text below. */
export function notifyFailure(err: unknown, lead?: string): void {
  const failure = failureOf(err);
  notifyError(lead ? `${lead} ${failure.summary}` : failure.summary, failure.details);
}
