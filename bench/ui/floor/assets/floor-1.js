// The plain-text floor of the interface benchmarks: an answer streamed through the same bridge and
// back end as the program's, its text added as it is, once a frame, to a bare page that follows the
// bottom. Driven over WebDriver by bench/ui/measure.py.
const c = window.__CORVALA__;
const scroller = document.getElementById("scroller");
const text = document.getElementById("text");

/** Streams one answer of `sessionId` after `parentId`; resolves with the call's result. */
window.floorStream = (sessionId, parentId, prompt) => {
  let pending = "";
  let frame = 0;
  let last = null;
  const paint = () => {
    frame = 0;
    // A paragraph per blank line, so that a long answer is not laid out again as one block.
    const pieces = pending.split("\n\n");
    pending = "";
    pieces.forEach((piece, i) => {
      if (i > 0 || !last) {
        last = document.createElement("p");
        last.style.margin = "0 0 1rem";
        last.append(document.createTextNode(""));
        text.append(last);
      }
      last.firstChild.appendData(piece);
    });
    scroller.scrollTop = scroller.scrollHeight;
  };
  const channel = c.channel((m) => {
    if (m.type !== "text") return;
    pending += m.chunk;
    if (!frame) frame = requestAnimationFrame(paint);
  });
  return c.invoke("submit_user_prompt", {
    sessionId,
    prompt: { text: prompt, imagePaths: [], useSystemPrompt: false },
    onStream: channel,
    parentId,
    reuseSiblingImages: false,
    mode: "normal",
  });
};
document.body.dataset.floor = "ready";
