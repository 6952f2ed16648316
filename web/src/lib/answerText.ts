// How the stores tell the interface about an answer's text as it streams, shown or not, without
// knowing what is done with it: the frame installs the sink at start; until then it goes nowhere.

/** An answer's whole text so far; once more with `streaming` false when the answer has ended. */
export type AnswerTextSink = (chatId: number, text: string, streaming: boolean) => void;

let sink: AnswerTextSink | undefined;

/** Installs where answers' texts go; `undefined` drops them again. */
export function setAnswerTextSink(next: AnswerTextSink | undefined): void {
  sink = next;
}

export function answerTextChanged(chatId: number, text: string, streaming: boolean): void {
  sink?.(chatId, text, streaming);
}
