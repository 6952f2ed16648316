// The text of a selection, with each formula as its TeX source: the engine gives the symbols of
// rendered math one a line ("O", "(", "n", "log", ...), which reads as nothing once quoted.

const TEX = 'annotation[encoding="application/x-tex"]';

/** The selection's text as `Selection.toString` gives it, formulas in `root` written `$tex$` or `$$tex$$`. */
export function selectedText(selection: Selection, root: HTMLElement): string {
  if (selection.rangeCount !== 1) return selection.toString();
  const range = selection.getRangeAt(0);
  const formulas = [...root.querySelectorAll<HTMLElement>(".katex")].filter(
    (f) => f.querySelector(TEX) && range.intersectsNode(f),
  );
  if (formulas.length === 0) return selection.toString();

  // The engine's text of each stretch between the formulas, read through the selection itself.
  const textOf = (r: Range): string => {
    selection.removeAllRanges();
    selection.addRange(r);
    return selection.toString();
  };
  let text = "";
  let from = range.cloneRange();
  let lastDisplay = false;
  // Display math stands in its own paragraph: the text next to it starts on a line of its own.
  const add = (piece: string) => (text += lastDisplay ? piece.trimStart() : piece);
  try {
    for (const formula of formulas) {
      // A selection that starts inside the first formula quotes it whole.
      if (formula !== formulas[0] || !formula.contains(range.startContainer)) {
        from.setEndBefore(formula);
        add(textOf(from));
      }
      const tex = formula.querySelector(TEX)!.textContent ?? "";
      lastDisplay = formula.querySelector("math")?.getAttribute("display") === "block";
      if (lastDisplay) {
        const before = text.trimEnd();
        text = `${before}${before ? "\n\n" : ""}$$${tex}$$\n\n`;
      } else {
        text += `$${tex}$`;
      }
      from = range.cloneRange();
      from.setStartAfter(formula);
    }
    if (!formulas[formulas.length - 1].contains(range.endContainer)) add(textOf(from));
    else if (lastDisplay) text = text.trimEnd();
  } finally {
    selection.removeAllRanges();
    selection.addRange(range);
  }
  return text;
}
