// The error toast of an operation that failed: what failed, why, and the raw text below.
import { showError, type ToastAction } from "~/components/ui/toast";
import { failureOf } from "~/lib/failures";

/** Tells why an operation failed: the lead, the failure's sentence, the raw text below. */
export function reportError(lead: string, err: unknown, action?: ToastAction): void {
  const failure = failureOf(err);
  showError(`${lead} ${failure.summary}`, failure.details, action);
}
