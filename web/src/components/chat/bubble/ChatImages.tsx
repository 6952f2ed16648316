// The prompt images stored for a chat, as thumbnails; a failed load stays in their box.
import { For, Match, Switch } from "solid-js";
import { call } from "~/lib/commands";
import { createBoxedLoad, loadError, loadedValue } from "~/lib/boxedLoad";
import { dataUrl } from "~/stores/promptDraft";
import { BrokenImage } from "../controls";

export function ChatImages(props: { chatId: number }) {
  const images = createBoxedLoad(
    () => props.chatId,
    (chatId) => call("get_images_by_chat_id", { chatId }),
  );
  return (
    <Switch>
      <Match when={images().state === "loading"}>
        <div class="size-40 animate-pulse rounded-md bg-muted" data-part="images-placeholder" />
      </Match>
      <Match when={images().state === "failed"}>
        <BrokenImage class="size-40" error={loadError(images()) ?? ""} />
      </Match>
      <Match when={loadedValue(images())}>
        {(list) => (
          <div class="flex max-w-full gap-2 overflow-x-auto" data-part="images">
            <For each={list()}>
              {(image) => (
                <div class="min-w-40 shrink-0 rounded-md border p-1">
                  <img
                    class="max-h-40"
                    src={dataUrl(image.mime, image.base64)}
                    alt="N/A"
                    title={image.origin ?? undefined}
                  />
                </div>
              )}
            </For>
          </div>
        )}
      </Match>
    </Switch>
  );
}
