import { cx, withClass } from "./utils";

describe("class lists", () => {
  it.each([
    [["flex h-10", false, "bg-primary"], "flex h-10 bg-primary"],
    [["rounded-md", ["text-sm", { "font-bold": true, italic: false }]], "rounded-md text-sm font-bold"],
  ])("joins a component's own classes as they are: %j", (inputs, out) => {
    expect(cx(...inputs)).toBe(out);
  });

  it("refuses to join, unmerged, classes of which one overrides another", () => {
    expect(() => cx("size-10 px-4", "size-8")).toThrow(/"size-10" overridden/);
  });

  it.each([
    ["size-10 rounded-md text-sm", "size-8 rounded-full", "text-sm size-8 rounded-full"],
    ["flex items-center gap-2 text-muted-foreground", "text-inherit", "flex items-center gap-2 text-inherit"],
    ["flex h-10", undefined, "flex h-10"],
    ["flex h-10", "", "flex h-10"],
  ])("gives %j the caller's %j the last word", (own, given, out) => {
    expect(withClass(own, given)).toBe(out);
  });
});
