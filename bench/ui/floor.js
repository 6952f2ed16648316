// The plain-text floor (bench/ui/measure.py, which runs it in a bare page in the program's window
// and web view): asks the back end for an answer over the same channel as the program does, and
// appends every chunk as plain text, a line an element, following the bottom once a frame.
// Run through WebDriver: arguments are the session id and the prompt's text; it returns at once.
const [sessionId, text] = arguments;
const scroller = document.createElement("div");
scroller.style.cssText =
  "height:100vh;overflow-y:auto;white-space:pre-wrap;font:16px/1.5 sans-serif;padding:0 1rem 4rem;box-sizing:border-box";
// One element per line, as a plain-text page would keep a long text: a frame lays out the lines
// that changed, not the whole text again.
let line = document.createElement("div");
line.append("");
scroller.append(line);
const append = (chunk) => {
  const parts = chunk.split("\n");
  line.firstChild.appendData(parts[0]);
  for (let i = 1; i < parts.length; i++) {
    line = document.createElement("div");
    line.style.minHeight = "1.5em";
    line.append(parts[i]);
    scroller.append(line);
  }
};
// A bubble-like root, so that the mark watcher of measure.py finds the text where it looks.
const bubble = document.createElement("div");
bubble.setAttribute("data-chat-id", "floor");
bubble.append(scroller);
document.body.append(bubble);
let frame = 0;
const follow = () => {
  frame = 0;
  scroller.scrollTop = scroller.scrollHeight;
};
window.__floor = { done: false };
const channel = window.__CORVALA__.channel((m) => {
  if (m && m.type === "text") {
    append(m.chunk);
    if (!frame) frame = requestAnimationFrame(follow);
  } else if (m && (m.type === "done" || m.type === "failure" || m.type === "canceled")) {
    window.__floor.done = true;
  }
});
window.__CORVALA__.invoke("submit_user_prompt", {
  sessionId,
  prompt: { text, useSystemPrompt: false },
  onStream: channel,
  parentId: null,
  reuseSiblingImages: true,
  mode: "normal",
});
