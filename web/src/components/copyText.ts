// Copying a text to the clipboard from a button: the write is awaited and its outcome shown.
import { showError, showSuccess } from "~/components/ui/toast";

/** Writes `text` to the clipboard; a success toast once it is there, else the reason (its text form). */
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error("The clipboard is not available");
    await navigator.clipboard.writeText(text);
  } catch (err) {
    showError(`Failed to copy: ${String(err)}`);
    return;
  }
  showSuccess("Successfully copied.");
}
