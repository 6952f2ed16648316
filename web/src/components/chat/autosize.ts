/** Sizes a text area to its content; the element's max-height (CSS) caps it, beyond which it scrolls. */
export function fitToContent(field: HTMLTextAreaElement): void {
  field.style.height = "auto";
  field.style.height = `${field.scrollHeight}px`;
}
