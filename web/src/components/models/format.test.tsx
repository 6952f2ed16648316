import { render } from "@solidjs/testing-library";
import dayjs from "~/lib/dates";
import { formatBytes } from "~/lib/bytes";
import { ByteSize } from "./ByteSize";
import { refreshDelay } from "./RelativeTime";

describe("byte counts", () => {
  it.each([
    [512, "512.00 B"],
    [1023, "1023.00 B"],
    [1024, "1.00 KiB"],
    [1536, "1.50 KiB"],
    [4_661_224_676, "4.34 GiB"],
    [4_700_000_000, "4.38 GiB"],
    [1024 ** 5 * 3, "3.00 PiB"],
    [1024 ** 6, "1024.00 PiB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [1_288_490_189, 4_700_000_000, "1.20 GiB/4.38 GiB"],
    [undefined, 4_700_000_000, "4.38 GiB"],
    [0, 2048, "2.00 KiB"],
    [null, null, ""],
  ])("completed %s of %s read %s", (completed, total, text) => {
    const { container } = render(() => <ByteSize completed={completed} total={total} />);
    expect(container.textContent).toBe(text);
  });

  it("gives the exact count with digit grouping as tooltip", () => {
    const { container } = render(() => <ByteSize total={4_661_224_676} />);
    expect(container.querySelector("[title]")!.getAttribute("title")).toBe(`${(4_661_224_676).toLocaleString()} bytes`);
  });
});

describe("relative time", () => {
  const now = new Date("2024-06-01T12:00:00Z");
  it.each([
    [30_000, "a few seconds ago"],
    [45_000, "a minute ago"],
    [90_000, "2 minutes ago"],
    [36 * 3600_000, "2 days ago"],
    [-90 * 60_000, "in 2 hours"],
  ])("%d ms ago reads %s", (ago, text) => {
    expect(dayjs(now.getTime() - ago).from(now)).toBe(text);
  });

  it.each([
    [59_000, 1000],
    [60_000, 60_000],
    [3_599_000, 60_000],
    [3_600_000, 3_600_000],
    [86_400_000, 86_400_000],
  ])("a date %d ms old is worded again after %d ms", (age, delay) => {
    expect(refreshDelay(age)).toBe(delay);
  });
});
