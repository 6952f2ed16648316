// Icons that many rows show: drawn once per class, then cloned. Lucide's component builds its
// attributes and paths again, through spreads and a Dynamic per path, every time it is made, and
// a conversation mounts a few icons with every bubble.
import type { LucideProps } from "lucide-solid";
import { createRoot, type JSX } from "solid-js";

export interface FixedIconProps {
  /** Read once: an icon keeps the class it was made with. */
  class?: string;
}

/** The icon as an element made by cloning its first drawing with the same class. */
export function fixedIcon(Icon: (props: LucideProps) => JSX.Element): (props: FixedIconProps) => JSX.Element {
  const drawn = new Map<string, Element>();
  return (props) => {
    // An icon is made with its class, and keeps it.
    // eslint-disable-next-line solid/reactivity
    const cls = props.class ?? "";
    let svg = drawn.get(cls);
    if (!svg) {
      svg = createRoot((dispose) => {
        const el = Icon(cls ? { class: cls } : {}) as Element;
        dispose();
        return el;
      });
      drawn.set(cls, svg);
    }
    return svg.cloneNode(true) as Element;
  };
}
