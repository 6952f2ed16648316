/** A map that keeps its `limit` most recently used entries: reading or writing one makes it the newest. */
export class LruMap<K, V> {
  #map = new Map<K, V>();
  constructor(readonly limit: number) {}

  /** The value, made the newest entry. */
  get(key: K): V | undefined {
    const hit = this.#map.get(key);
    if (hit !== undefined) {
      this.#map.delete(key);
      this.#map.set(key, hit);
    }
    return hit;
  }

  /** The value, leaving the order as it is. */
  peek(key: K): V | undefined {
    return this.#map.get(key);
  }

  /** Sets the value as the newest entry; the oldest go beyond the limit. */
  set(key: K, value: V): void {
    this.#map.delete(key);
    this.#map.set(key, value);
    while (this.#map.size > this.limit) this.#map.delete(this.#map.keys().next().value!);
  }

  get size(): number {
    return this.#map.size;
  }
}
