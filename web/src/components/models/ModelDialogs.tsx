// Duplicating and deleting the shown model.
import CopyIcon from "lucide-solid/icons/copy";
import Trash from "lucide-solid/icons/trash";
import { createSignal, Show } from "solid-js";
import { FailureNote } from "~/components/FailureNote";
import { Loader } from "~/components/Loader";
import { Button } from "~/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "~/components/ui/dialog";
import { TextField, TextFieldInput } from "~/components/ui/text-field";
import { showPromise, showSuccess } from "~/components/ui/toast";
import { TooltipButton } from "~/components/ui/tooltip-button";
import { call } from "~/lib/commands";
import { errorText } from "~/lib/ipc";
import { failureOf } from "~/lib/failures";
import { loadModels, setSelectedModel, withDefaultTag } from "~/stores/models";

export function DuplicateModelDialog(props: { name: string }) {
  const [open, setOpen] = createSignal(false);
  const [proceeding, setProceeding] = createSignal(false);
  const [destination, setDestination] = createSignal("");
  // Why the last copy failed; the dialog stays open with the name typed so that it can be mended.
  const [failure, setFailure] = createSignal<string | undefined>();

  const openDialog = (open: boolean) => {
    setOpen(open);
    if (!open) setFailure(undefined);
  };

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    const source = props.name;
    const target = destination();
    setProceeding(true);
    setFailure(undefined);
    try {
      await call("copy_model", { source, destination: target });
    } catch (err) {
      setFailure(errorText(err));
      setProceeding(false);
      return;
    }
    await loadModels();
    openDialog(false);
    setProceeding(false);
    setDestination("");
    const name = withDefaultTag(target);
    setSelectedModel(name);
    showSuccess(`Model copied to ${name}`);
  };

  return (
    <>
      <TooltipButton tooltip="Duplicate" variant="outline" size="icon" onClick={() => openDialog(true)}>
        <CopyIcon />
      </TooltipButton>
      <Dialog open={open()} onOpenChange={openDialog}>
        <DialogContent>
          <Show when={!proceeding()} fallback={<Loader text="Proceeding..." />}>
            <DialogHeader>
              <DialogTitle>Duplicate model</DialogTitle>
              <DialogDescription>Enter the new model name for the copy.</DialogDescription>
            </DialogHeader>
            <form class="grid gap-4" onSubmit={(e) => void submit(e)}>
              <TextField value={destination()} onChange={setDestination} required>
                <TextFieldInput name="model" placeholder="New model name" aria-label="New model name" />
              </TextField>
              <Show when={failure()}>
                {(error) => <FailureNote lead={`${props.name} could not be copied.`} error={error()} />}
              </Show>
              <DialogFooter class="gap-2">
                <Button type="button" variant="outline" onClick={() => openDialog(false)}>
                  Cancel
                </Button>
                <Button type="submit">Proceed</Button>
              </DialogFooter>
            </form>
          </Show>
        </DialogContent>
      </Dialog>
    </>
  );
}

export function DeleteModelDialog(props: { name: string }) {
  const [open, setOpen] = createSignal(false);
  const [deleting, setDeleting] = createSignal(false);

  const confirm = () => {
    const model = props.name;
    setDeleting(true);
    const operation = (async () => {
      try {
        await call("delete_model", { model });
      } finally {
        setDeleting(false);
      }
      setOpen(false);
      setSelectedModel(null);
      await loadModels();
    })();
    void showPromise(operation, {
      loading: "Deleting model...",
      success: "Model successfully deleted",
      error: (failure) => `Deletion failed: ${failureOf(failure).summary}`,
    }).catch(() => {});
  };

  return (
    <>
      <TooltipButton tooltip="Delete" variant="destructive" size="icon" onClick={() => setOpen(true)}>
        <Trash />
      </TooltipButton>
      <Dialog open={open()} onOpenChange={setOpen}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle class="text-destructive dark:text-red-400">
              <Show when={!deleting()} fallback={<Loader text="Deleting model..." />}>
                Confirm deletion
              </Show>
            </DialogTitle>
            <Show when={!deleting()}>
              <DialogDescription>
                The model{" "}
                <b class="break-all" data-role="model-name">
                  {props.name}
                </b>{" "}
                will be <b>permanently</b> deleted.
              </DialogDescription>
            </Show>
          </DialogHeader>
          <Show when={!deleting()}>
            <DialogFooter class="gap-2">
              <Button variant="outline" onClick={() => setOpen(false)}>
                Cancel
              </Button>
              <Button variant="destructive" onClick={confirm}>
                Confirm
              </Button>
            </DialogFooter>
          </Show>
        </DialogContent>
      </Dialog>
    </>
  );
}
