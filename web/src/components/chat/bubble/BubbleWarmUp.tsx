// A sample prompt and answer laid out once through the real bubbles, off screen, while start-up is
// idle: the first conversation opened does not also pay for the bubbles' first run (their code
// still cold, their styles never matched), nor for the first typeset math and its fonts.
import { For, onMount } from "solid-js";
import type { Chat } from "~/stores/chatHistory";
import { ChatRowContext } from "./chatRow";
import { MessageBubble } from "./MessageBubble";

// Ids no stored chat has.
const SAMPLES: Chat[] = [
  { id: -2, role: "user", content: "How does *this* read?", status: "sent", dateCreated: new Date(0) },
  {
    id: -1,
    role: "assistant",
    model: "sample",
    content:
      "It reads **well**: a list,\n\n- one `item`\n- another\n\na [link](https://example.org), math as $e^{i\\pi} = -1$ and\n\n" +
      "$$\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
    status: "sent",
    dateCreated: new Date(0),
    evalCount: 10,
    evalDuration: 1e9,
  },
];

/** Mounts the samples, lays them out, and calls `done` once the next frame has been painted. */
export function BubbleWarmUp(props: { done: () => void }) {
  let el!: HTMLDivElement;
  onMount(() => {
    void el.offsetHeight;
    requestAnimationFrame(() => requestAnimationFrame(props.done));
  });
  return (
    <div
      ref={el}
      aria-hidden="true"
      inert
      data-part="warm-up"
      class="pointer-events-none fixed top-0 w-[40rem]"
      style={{ left: "-10000px" }}
    >
      <For each={SAMPLES}>
        {(chat) => (
          <ChatRowContext.Provider value={() => chat}>
            <MessageBubble sample />
          </ChatRowContext.Provider>
        )}
      </For>
    </div>
  );
}
