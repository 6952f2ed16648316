// The images attached to the prompt: the strip of their thumbnails, each loading or failing in its
// own box, and the dialog that picks them from this device.
import HardDrive from "lucide-solid/icons/hard-drive";
import Images from "lucide-solid/icons/images";
import X from "lucide-solid/icons/x";
import { createSignal, For, Match, Switch } from "solid-js";
import { Button } from "~/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "~/components/ui/dialog";
import { createBoxedLoad, loadError, loadedValue } from "~/lib/boxedLoad";
import { call } from "~/lib/commands";
import { dataUrl, usePromptDraft } from "~/stores/promptDraft";
import { BrokenImage, TooltipButton } from "./controls";

const MULTIMODAL_ARTICLE = "https://en.wikipedia.org/wiki/Large_language_model#Multimodality";

function ImageBox(props: { reference: string; onRemove: () => void }) {
  const draft = usePromptDraft();
  const thumb = createBoxedLoad(() => props.reference, draft.thumbnailOf);
  return (
    <div class="group relative min-w-40 shrink-0" data-part="image-box">
      <Switch>
        <Match when={thumb().state === "loading"}>
          <div class="size-[200px] animate-pulse rounded-[6px] bg-muted" data-part="thumb-placeholder" />
        </Match>
        <Match when={loadedValue(thumb())}>
          {(t) => (
            <img class="max-h-[200px] rounded-[6px]" src={dataUrl(t().mime, t().base64)} alt="N/A" title={t().path} />
          )}
        </Match>
        <Match when={thumb().state === "failed"}>
          <BrokenImage class="size-[200px]" error={loadError(thumb()) ?? ""} label={props.reference.split("/").pop()} />
        </Match>
      </Switch>
      <button
        type="button"
        aria-label="Remove image"
        class="absolute right-1 top-1 rounded-full bg-background/90 p-1 opacity-0 shadow group-hover:opacity-100"
        onClick={() => props.onRemove()}
      >
        <X class="size-3" />
      </button>
    </div>
  );
}

export function ImageStrip() {
  const draft = usePromptDraft();
  return (
    <div class="flex gap-2 overflow-x-auto px-3 pt-2" data-part="image-strip">
      {/* Keyed by reference (each occurs once): removing one box leaves the others' thumbnails alone. */}
      <For each={draft.state.imagePaths ?? []}>
        {(ref, position) => <ImageBox reference={ref} onRemove={() => draft.removeDraftImage(position())} />}
      </For>
    </div>
  );
}

export function ImageSourcePopover() {
  const draft = usePromptDraft();
  const [open, setOpen] = createSignal(false);
  const fromDevice = async () => {
    try {
      await draft.pickImages();
      setOpen(false);
    } catch {
      // The dialog stays open.
    }
  };
  const openArticle = (e: MouseEvent) => {
    e.preventDefault();
    void call("plugin:opener|open_url", { url: MULTIMODAL_ARTICLE }).catch(() => {});
  };
  return (
    <Dialog open={open()} onOpenChange={setOpen}>
      <TooltipButton tooltip="Attach images" variant="outline" class="size-8" onClick={() => setOpen(true)}>
        <Images />
      </TooltipButton>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>Select image source</DialogTitle>
          <DialogDescription>
            NOTE: Only{" "}
            <a href={MULTIMODAL_ARTICLE} target="_blank" class="underline" onClick={openArticle}>
              multimodal models
            </a>{" "}
            can read images.
          </DialogDescription>
        </DialogHeader>
        <Button variant="outline" onClick={() => void fromDevice()}>
          <HardDrive /> From this device
        </Button>
      </DialogContent>
    </Dialog>
  );
}
