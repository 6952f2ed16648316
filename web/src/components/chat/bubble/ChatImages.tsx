// The prompt images stored for a chat, as thumbnails.
import { createResource, For, Show } from "solid-js";
import { call } from "~/lib/commands";
import { dataUrl } from "~/stores/promptDraft";

export function ChatImages(props: { chatId: number }) {
  const [images] = createResource(
    () => props.chatId,
    (chatId) => call("get_images_by_chat_id", { chatId }),
  );
  return (
    <Show
      when={!images.loading}
      fallback={<div class="size-40 animate-pulse rounded-md bg-muted" data-part="images-placeholder" />}
    >
      <Show when={!images.error && images()}>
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
      </Show>
    </Show>
  );
}
