// Byte counts in units of powers of 1,024.

const UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];

/** The count in the largest unit not larger than it, with two decimals: 1536 gives "1.50 KiB". */
export function formatBytes(bytes: number): string {
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  return `${(bytes / 1024 ** unit).toFixed(2)} ${UNITS[unit]}`;
}
