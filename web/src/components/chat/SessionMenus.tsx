// The session rows' action menu and the deletion confirmation: each is made the first time it is
// asked for, and this module (with the menu and dialog code it brings) loads then.
import { DropdownMenu } from "@kobalte/core/dropdown-menu";
import EllipsisVertical from "lucide-solid/icons/ellipsis-vertical";
import Pen from "lucide-solid/icons/pen";
import Trash from "lucide-solid/icons/trash";
import { createSignal, Show } from "solid-js";
import { Loader } from "~/components/Loader";
import { reportError } from "~/components/reportError";
import { Button } from "~/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "~/components/ui/dialog";
import { showSuccess } from "~/components/ui/toast";
import { useChatHistory, useSessions } from "~/stores/app";
import { useSessionMode } from "~/stores/sessionMode";
import { deleteSession } from "~/stores/sessions";
import { MENU_BUTTON } from "./sessionRowParts";

export function DeleteSessionDialog(props: {
  sessionId: number;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { currentSession, newChat, reloadSessionList } = useSessions();
  const { sessionDeleted } = useChatHistory();
  const mode = useSessionMode();
  const [deleting, setDeleting] = createSignal(false);
  let cancel: HTMLButtonElement | undefined;
  const confirm = async () => {
    const id = props.sessionId;
    setDeleting(true);
    try {
      await deleteSession(id);
      // Its answers under way would go on filling rows that are gone, with the model busy.
      sessionDeleted(mode, id);
      props.onOpenChange(false);
      if (currentSession(mode)?.id === id) newChat(mode);
      showSuccess("Session successfully deleted");
      void reloadSessionList(mode).catch(() => {});
    } catch (err) {
      reportError("The session was not deleted.", err);
    } finally {
      setDeleting(false);
    }
  };
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange}>
      <DialogContent
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          cancel?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle class="text-destructive dark:text-red-400">Confirm deletion</DialogTitle>
          <DialogDescription>
            The session and its chat history will be <strong>permanently</strong> deleted. This operation cannot be
            undone.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter class="gap-2">
          <Button ref={cancel} variant="secondary" onClick={() => props.onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={deleting()} onClick={() => void confirm()}>
            <Show when={deleting()} fallback="Confirm">
              <Loader text="Deleting..." class="text-destructive-foreground" />
            </Show>
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SessionRowMenu(props: {
  sessionId: number;
  onEdit: () => void;
  onDelete: () => void;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}) {
  return (
    <DropdownMenu open={props.open} onOpenChange={props.onOpenChange}>
      <DropdownMenu.Trigger class={MENU_BUTTON} aria-label="Session actions" data-row-control>
        <EllipsisVertical class="size-4" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          class="z-50 min-w-32 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md"
          data-row-control
        >
          <DropdownMenu.Item
            class="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
            onSelect={props.onEdit}
          >
            <Pen class="size-4" /> Rename
          </DropdownMenu.Item>
          <DropdownMenu.Item
            class="flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-destructive outline-none data-[highlighted]:bg-destructive data-[highlighted]:text-destructive-foreground dark:text-red-400 dark:data-[highlighted]:text-destructive-foreground"
            onSelect={props.onDelete}
          >
            <Trash class="size-4" /> Delete
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu>
  );
}
