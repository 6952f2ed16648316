// The local models as the model palette lists them: grouped by family, matching a query.
import { fuzzyScore } from "./fuzzy";

export interface ModelGroup {
  name: string;
  models: string[];
}

/** The part of a model name before its first ":" (the whole name without one). */
export function modelGroupOf(name: string): string {
  const colon = name.indexOf(":");
  return colon < 0 ? name : name.slice(0, colon);
}

/** Groups in the order of their first model; with a query, matching entries only, best first. */
export function groupModels(names: readonly string[], query: string): ModelGroup[] {
  const groups = new Map<string, { name: string; entries: { model: string; score: number; at: number }[] }>();
  names.forEach((model, at) => {
    const score = fuzzyScore(query, model);
    if (score === undefined) return;
    const key = modelGroupOf(model);
    if (!groups.has(key)) groups.set(key, { name: key, entries: [] });
    groups.get(key)!.entries.push({ model, score, at });
  });
  const list = [...groups.values()];
  if (query) {
    for (const g of list) g.entries.sort((a, b) => b.score - a.score || a.at - b.at);
    list.sort((a, b) => b.entries[0].score - a.entries[0].score || a.entries[0].at - b.entries[0].at);
  }
  return list.map((g) => ({ name: g.name, models: g.entries.map((e) => e.model) }));
}
