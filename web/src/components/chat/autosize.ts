// Text areas that grow with their text. The text's height is measured on a hidden twin, not on the
// field itself: giving the field a height of `auto` to measure it and then its own height back makes
// the engine lay out and repaint everything around it, a whole window's painting for every key.

const twins = new WeakMap<HTMLTextAreaElement, HTMLTextAreaElement>();

/** The field's twin: the same classes and width, out of the flow, never painted nor reached. */
function twinOf(field: HTMLTextAreaElement): HTMLTextAreaElement | undefined {
  const parent = field.parentElement;
  if (!parent) return undefined;
  let twin = twins.get(field);
  if (!twin || twin.parentElement !== parent) {
    twin = document.createElement("textarea");
    twin.setAttribute("aria-hidden", "true");
    twin.tabIndex = -1;
    twin.readOnly = true;
    twin.style.cssText =
      "position:absolute;top:0;left:0;visibility:hidden;pointer-events:none;overflow:hidden;height:0;min-height:0;max-height:none";
    parent.append(twin);
    twins.set(field, twin);
  }
  if (twin.className !== field.className) twin.className = field.className;
  if (twin.rows !== field.rows) twin.rows = field.rows;
  const width = `${field.offsetWidth}px`;
  if (twin.style.width !== width) twin.style.width = width;
  return twin;
}

/**
 * A height past the field's greatest when its text surely fills it: more lines, or more characters
 * even at a tenth of an em each, than it holds. Such a text (a pasted log) is not laid out a second
 * time on the twin to be measured; that took as long as the field's own layout, seconds for a few
 * hundred KB.
 */
function surelyFull(field: HTMLTextAreaElement, text: string): string | undefined {
  if (text.length < 2048) return undefined;
  const style = getComputedStyle(field);
  const max = parseFloat(style.maxHeight);
  const line = parseFloat(style.lineHeight);
  const em = parseFloat(style.fontSize);
  if (!(max > 0 && line > 0 && em > 0)) return undefined;
  const lines = Math.ceil(max / line);
  let breaks = 0;
  for (let at = text.indexOf("\n"); at >= 0 && breaks < lines; at = text.indexOf("\n", at + 1)) breaks += 1;
  const full = breaks >= lines || text.length * 0.1 * em >= lines * field.clientWidth;
  // Beyond the greatest height, which caps it, also after the window grows (max-height is in vh).
  return full ? `${Math.ceil(max * 4)}px` : undefined;
}

/** Sizes a text area to its content; the element's max-height (CSS) caps it, beyond which it scrolls. */
export function fitToContent(field: HTMLTextAreaElement): void {
  const full = surelyFull(field, field.value);
  if (full !== undefined) {
    if (field.style.height !== full) field.style.height = full;
    return;
  }
  const twin = twinOf(field);
  if (!twin) return;
  twin.value = field.value;
  const height = `${twin.scrollHeight}px`;
  if (field.style.height !== height) field.style.height = height;
}

/**
 * Sizes a text area whose value a script has just written. The engine does not always repaint a
 * placeholder that such a write uncovers (a field emptied after a send showed it cut to the width
 * of the text sent), so the field is measured itself, which lays it out and repaints it whole.
 */
export function fitAfterWrite(field: HTMLTextAreaElement): void {
  field.style.height = "auto";
  field.style.height = `${field.scrollHeight}px`;
}
