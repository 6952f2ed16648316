import { formatDateTime } from "./format";

describe("formatDateTime", () => {
  it.each(["2025-05-01T10:00:00Z", "1999-12-31T23:59:59.999Z", "2026-02-28T00:00:01+05:30"])(
    "writes %s as toLocaleString does",
    (text) => {
      const date = new Date(text);
      expect(formatDateTime(date)).toBe(date.toLocaleString());
    },
  );
});
