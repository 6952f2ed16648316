import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/**
 * Joins class lists that are a component's own: none of their utilities overrides another, so no
 * merging is needed (tailwind-merge builds its tables at its first use, 20-30 ms of the start-up).
 * Tests and development builds check that nothing joined this way conflicts.
 */
export function cx(...inputs: ClassValue[]): string {
  const joined = clsx(inputs);
  if (import.meta.env.DEV) {
    const kept = new Set(twMerge(joined).split(" "));
    const dropped = joined.split(/\s+/).filter((c) => c && !kept.has(c));
    if (dropped.length) throw new Error(`"${dropped.join(" ")}" overridden by a later class in "${joined}"`);
  }
  return joined;
}

/**
 * A component's own classes with those its caller gave, which win over them where both set the
 * same thing (tailwind-merge); without given classes, its own as they are.
 */
export function withClass(own: string, given: string | undefined | false | null): string {
  return given ? twMerge(own, given) : own;
}

/** Makes the merging ready (its tables built) ahead of its first use. */
export function prepareClassMerging(): void {
  twMerge("p-1", "p-2");
}
