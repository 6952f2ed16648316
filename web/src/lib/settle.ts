// Waiting for something for a while at most.

/** Resolves when `promise` settles, or after `ms` at the latest; never rejects. */
export function settleWithin(promise: Promise<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([
    promise.then(
      () => {},
      () => {},
    ),
    late,
  ]).then(() => clearTimeout(timer));
}
