// The dialog that picks the prompt's images from this device, made the first time it is opened.
import HardDrive from "lucide-solid/icons/hard-drive";
import { Button } from "~/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "~/components/ui/dialog";
import { call } from "~/lib/commands";
import { usePromptDraft } from "~/stores/promptDraft";

const MULTIMODAL_ARTICLE = "https://en.wikipedia.org/wiki/Large_language_model#Multimodality";

export default function ImageSourceDialog(props: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const draft = usePromptDraft();
  const fromDevice = async () => {
    try {
      await draft.pickImages();
      props.onOpenChange(false);
    } catch {
      // The dialog stays open.
    }
  };
  const openArticle = (e: MouseEvent) => {
    e.preventDefault();
    void call("plugin:opener|open_url", { url: MULTIMODAL_ARTICLE }).catch(() => {});
  };
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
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
