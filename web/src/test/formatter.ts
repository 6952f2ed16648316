// The formatter of the tests: the formatting worker's own code, run in the page (jsdom has no
// workers). It answers at once, or holds its replies until the test lets them go, or fails.
import type { Ask, Reply } from "~/components/markdown/formatProtocol";
import { formatterFailed, useFormatter } from "~/components/markdown/formatter";
import { Formatting } from "~/components/markdown/formatting";

/** Replies at once, inside the ask, as a worker that is never behind. */
export function formatInPage(): void {
  useFormatter((deliver) => {
    const formatting = new Formatting();
    return {
      post: (ask) => {
        const reply = formatting.answer(ask);
        if (reply) deliver(reply);
      },
    };
  });
}

export interface HeldFormatter {
  /** Asks not answered yet. */
  readonly asks: Ask[];
  /** Answers the asks held so far, in order. */
  release(): void;
  /** Answers one ask, taken out of `asks` by the test. */
  answer(ask: Ask): void;
  /** The worker dies: every block is told. */
  fail(): void;
}

/** A formatter whose replies wait for `release`, as a busy worker's do. */
export function formatLater(): HeldFormatter {
  const asks: Ask[] = [];
  let deliverTo!: (reply: Reply) => void;
  let failWith!: () => void;
  useFormatter((deliver, fail) => {
    deliverTo = deliver;
    failWith = fail;
    const formatting = new Formatting();
    const answer = (ask: Ask) => {
      const reply = formatting.answer(ask);
      if (reply) deliverTo(reply);
    };
    held.answer = answer;
    return { post: (ask) => void asks.push(ask) };
  });
  const held = {
    asks,
    answer: (_ask: Ask) => {},
    release() {
      for (const ask of asks.splice(0)) held.answer(ask);
    },
    fail: () => failWith(),
  };
  // Made now, so that it can fail before anything asked.
  formatterFailed();
  return held;
}

/** A formatter that cannot be made: as a worker the page may not start. */
export function formatterUnavailable(): void {
  useFormatter(() => {
    throw new Error("no workers here");
  });
}
