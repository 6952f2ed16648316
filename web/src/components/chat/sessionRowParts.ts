// What a session row shares with its menus, kept apart so that the rows do not load the menus.
import { showError, type ToastAction } from "~/components/ui/toast";
import { failureOf } from "~/lib/failures";

/** The look of a row's menu button, the plain one and the menu's own trigger alike. */
export const MENU_BUTTON = "rounded p-1 opacity-70 hover:bg-accent hover:text-accent-foreground hover:opacity-100";

/** Tells why an operation on a session failed: the lead, the failure's sentence, the raw text below. */
export function reportError(lead: string, err: unknown, action?: ToastAction): void {
  const failure = failureOf(err);
  showError(`${lead} ${failure.summary}`, failure.details, action);
}
