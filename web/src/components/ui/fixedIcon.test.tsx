import { render } from "@solidjs/testing-library";
import Copy from "lucide-solid/icons/copy";
import Pencil from "lucide-solid/icons/pencil";
import { fixedIcon } from "./fixedIcon";

describe("fixedIcon", () => {
  const FixedCopy = fixedIcon(Copy);

  it.each([undefined, "size-4", "size-3 text-muted-foreground"])(
    "draws what lucide's own component draws, with class %s",
    (cls) => {
      const own = render(() => <Copy class={cls} />).container.innerHTML;
      const fixed = render(() => <FixedCopy class={cls} />).container.innerHTML;
      expect(fixed).toBe(own);
    },
  );

  it("gives every use an element of its own, and keeps icons and classes apart", () => {
    const FixedPencil = fixedIcon(Pencil);
    const { container } = render(() => (
      <>
        <FixedCopy class="size-4" />
        <FixedCopy class="size-4" />
        <FixedCopy />
        <FixedPencil class="size-4" />
      </>
    ));
    const svgs = [...container.querySelectorAll("svg")];
    expect(svgs).toHaveLength(4);
    expect(new Set(svgs).size).toBe(4);
    expect(svgs.map((s) => s.getAttribute("class"))).toEqual([
      expect.stringContaining("lucide-copy"),
      expect.stringContaining("lucide-copy"),
      expect.not.stringContaining("size-4"),
      expect.stringContaining("lucide-pencil"),
    ]);
    expect(svgs[0].getAttribute("class")).toContain("size-4");
    expect(svgs[3].getAttribute("class")).toContain("size-4");
  });
});
