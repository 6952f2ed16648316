// Starting a pull and following its channel into DownloadInfo.
import { call } from "~/lib/commands";
import { Channel, errorText } from "~/lib/ipc";
import { notifyError, notifyWarning } from "~/lib/notify";
import {
  downloadInfo,
  isLocalModel,
  loadModels,
  removeDownloadEntry,
  setDownloadEntry,
  setSelectedModel,
  type PullProgress,
} from "./models";

/**
 * Pulls a model and tracks it in DownloadInfo under the name it was started with. Refuses a name
 * that is a local model or already has an entry; reports refusals itself and never fails.
 */
export async function startPullModel(name: string): Promise<void> {
  if (isLocalModel(name)) {
    notifyError("Model already downloaded");
    return;
  }
  if (downloadInfo().has(name)) {
    notifyWarning("Model already downloading");
    return;
  }
  setDownloadEntry(name, { id: name, type: "inProgress", message: "Starting pulling..." });

  const onPull = new Channel<PullProgress>();
  // A pull ends with its first final message; anything after it on the same channel (a cancel
  // that crossed the end of the pull) would bring back an entry for a pull that is over.
  let ended = false;
  onPull.onmessage = (message) => {
    if (ended) return;
    if (message.type === "success") {
      ended = true;
      removeDownloadEntry(name);
      void loadModels();
      setSelectedModel(name);
      return;
    }
    if (message.type !== "inProgress") ended = true;
    setDownloadEntry(name, message);
  };

  try {
    await call("pull_model", { model: name, onPull });
  } catch (err) {
    ended = true;
    setDownloadEntry(name, { id: name, type: "failure", message: errorText(err) });
  }
}
