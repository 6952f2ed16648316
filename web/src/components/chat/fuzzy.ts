/**
 * A case-insensitive subsequence match of the query against a text: undefined when the letters do
 * not all occur in order, else a score that is higher for runs of adjacent letters, for matches
 * at word starts and for an earlier first match.
 */
export function fuzzyScore(query: string, text: string): number | undefined {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (!q) return 0;
  let score = 0;
  let from = 0;
  let previous = -2;
  for (const ch of q) {
    const at = t.indexOf(ch, from);
    if (at < 0) return undefined;
    score += 1;
    if (at === previous + 1) score += 2;
    if (at === 0 || /[\s:/._-]/.test(t[at - 1])) score += 1;
    previous = at;
    from = at + 1;
  }
  const first = t.indexOf(q[0]);
  return score - first * 0.01 - (t.length - q.length) * 0.001;
}
