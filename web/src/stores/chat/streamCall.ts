// The road every call that sends something takes: its session is busy while it runs, the view
// follows it, its channel feeds a StreamHandler, its end settles the handler, and a failure that no
// answer shows is told in a notice.
import { Channel } from "~/lib/ipc";
import { notifyFailure } from "~/lib/notify";
import type { SubmitResult } from "~/lib/records";
import type { SessionMode } from "../sessionMode";
import type { Activity, CallHandle, CallKind } from "./activity";
import type { StreamHandler } from "./streamHandler";

/** Starts the call with the channel that the handler reads. */
type StreamRun = (
  handler: StreamHandler,
  start: (onStream: Channel<unknown>) => Promise<SubmitResult>,
) => Promise<SubmitResult>;

/**
 * Runs `work` as a call that changes the branch of `sessionId` (undefined while a prompt's new
 * session is still to be created: `work` names it through the handle once it exists).
 */
export function sendThrough<T>(
  { noteSend, whileBusy }: Pick<Activity, "noteSend" | "whileBusy">,
  mode: SessionMode,
  sessionId: number | undefined,
  kind: Exclude<CallKind, "switch">,
  lead: string,
  work: (stream: StreamRun, handle: CallHandle) => Promise<T>,
): Promise<T> {
  return whileBusy(mode, sessionId, kind, async (handle) => {
    noteSend(mode);
    let handler: StreamHandler | undefined;
    const stream: StreamRun = async (h, start) => {
      handler = h;
      h.partOf(handle);
      if (h.sessionId !== undefined) handle.setSession(h.sessionId);
      const channel = new Channel<unknown>();
      channel.onmessage = (message) => h.handle(message);
      try {
        const result = await start(channel);
        h.settle(result);
        return result;
      } catch (err) {
        h.settle();
        throw err;
      }
    };
    try {
      return await work(stream, handle);
    } catch (err) {
      // An answer that was created shows what became of it in its own bubble; a deleted session
      // took its rows with it.
      if (!handler?.answerCreated && !handle.discarded()) notifyFailure(err, lead);
      throw err;
    }
  });
}
