import { LruMap } from "./lruMap";

describe("LruMap", () => {
  it("drops the least recently used entry beyond its limit; a get makes an entry the newest, a peek does not", () => {
    const map = new LruMap<string, number>(2);
    map.set("a", 1);
    map.set("b", 2);
    expect(map.get("a")).toBe(1);
    map.set("c", 3);
    expect([map.peek("a"), map.peek("b"), map.peek("c"), map.size]).toEqual([1, undefined, 3, 2]);
    // "a" was only peeked at since "c" came: it is the oldest again.
    map.set("d", 4);
    expect([map.peek("a"), map.peek("c"), map.peek("d")]).toEqual([undefined, 3, 4]);
    // Setting a key again replaces its value and makes it the newest.
    map.set("c", 30);
    map.set("e", 5);
    expect([map.peek("c"), map.peek("d"), map.peek("e")]).toEqual([30, undefined, 5]);
  });
});
