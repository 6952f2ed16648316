import Code from "lucide-solid/icons/code";
import { createSignal } from "solid-js";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "~/components/ui/dialog";
import { Switch } from "~/components/ui/switch";
import { devModeOptions, setDevOption } from "~/stores/devMode";

/** The "Dev Mode" badge at the bottom right and its options dialog. */
export default function DevModePanel() {
  const [open, setOpen] = createSignal(false);
  return (
    <>
      <button
        type="button"
        class="fixed bottom-2 right-2 z-[2147483647] inline-flex items-center gap-1.5 rounded-md border bg-background px-2 py-1 text-xs font-semibold transition-colors hover:bg-secondary"
        onClick={() => setOpen(true)}
      >
        <Code class="size-3.5" aria-hidden="true" />
        Dev Mode
      </button>
      <Dialog open={open()} onOpenChange={setOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Developer Mode Options</DialogTitle>
          </DialogHeader>
          <Switch
            checked={devModeOptions.rerenderFlash}
            onChange={(on: boolean) => setDevOption("rerenderFlash", on)}
            label="Re-rendering flash"
            description="Show a flash effect when the Markdown contents in chat are re-rendered."
          />
        </DialogContent>
      </Dialog>
    </>
  );
}
