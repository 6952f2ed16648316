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

/** Sizes a text area to its content; the element's max-height (CSS) caps it, beyond which it scrolls. */
export function fitToContent(field: HTMLTextAreaElement): void {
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
