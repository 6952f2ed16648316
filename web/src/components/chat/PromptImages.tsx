// The images attached to the prompt: the strip of their thumbnails, each loading or failing in its
// own box, and the button that opens the dialog picking them from this device.
import Images from "lucide-solid/icons/images";
import X from "lucide-solid/icons/x";
import { createSignal, For, lazy, Match, Show, Suspense, Switch } from "solid-js";
import { createBoxedLoad, loadError, loadedValue } from "~/lib/boxedLoad";
import { dataUrl, usePromptDraft } from "~/stores/promptDraft";
import { BrokenImage, TooltipButton } from "./controls";

const ImageSourceDialog = lazy(() => import("./ImageSourceDialog"));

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

/** The button that attaches images, and the dialog it opens. */
export function ImageSourcePopover() {
  const [open, setOpen] = createSignal(false);
  const [built, setBuilt] = createSignal(false);
  return (
    <>
      <TooltipButton
        tooltip="Attach images"
        variant="outline"
        class="size-8"
        onClick={() => {
          setBuilt(true);
          setOpen(true);
        }}
      >
        <Images />
      </TooltipButton>
      <Show when={built()}>
        <Suspense>
          <ImageSourceDialog open={open()} onOpenChange={setOpen} />
        </Suspense>
      </Show>
    </>
  );
}
