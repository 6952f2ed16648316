import { createRoot, createSignal } from "solid-js";
import type { Chat } from "~/lib/records";
import { createFind, findMatches, type Find } from "./find";

const chat = (id: number, content: string, thoughts?: string) => ({ id, content, thoughts }) as unknown as Chat;

describe("findMatches", () => {
  const chats = [chat(1, "Foo here"), chat(2, "nothing", "a FOO thought"), chat(3, "bar"), chat(4, "")];
  it.each([
    ["foo", [1, 2]],
    ["  fOO  ", [1, 2]],
    ["o h", [1]],
    ["", []],
    ["   ", []],
    ["zzz", []],
  ])("finds %j in the chats' content and thoughts", (query, ids) => {
    expect(findMatches(chats, query)).toEqual(ids);
  });
});

describe("createFind", () => {
  let dispose: () => void;
  afterEach(() => dispose());

  /** A find over chats the test sets, in a shortcut scope with a field inside and one outside. */
  function setUp(initial: Chat[]) {
    document.body.innerHTML =
      '<div data-chat-shortcut-scope="true"><div id="root"></div><textarea></textarea></div><input id="outside">';
    const [chats, setChats] = createSignal(initial);
    const visited: number[] = [];
    const find = createRoot((d) => {
      dispose = d;
      return createFind({ chats, root: () => document.getElementById("root")!, onMatch: (id) => visited.push(id) });
    });
    return { find, setChats, visited };
  }
  const position = (find: Find) => `${find.current()}/${find.count()}`;

  it("steps through the matches around both ends, and starts from the first at a new query", () => {
    const { find } = setUp([chat(1, "a"), chat(2, "ab"), chat(3, "abc")]);
    find.setQuery("a");
    expect(position(find)).toBe("1/3");
    find.previous();
    expect(position(find)).toBe("3/3");
    find.next();
    expect(position(find)).toBe("1/3");
    find.next();
    find.setQuery("b");
    expect(position(find)).toBe("1/2");
    // Without a match the steps do nothing.
    find.setQuery("zzz");
    find.next();
    find.previous();
    expect(find.count()).toBe(0);
    find.setQuery("a");
    expect(position(find)).toBe("1/3");
  });

  it("keeps the current match in range when chats go, and highlights matches, the current one while open", () => {
    const { find, setChats } = setUp([chat(1, "x"), chat(2, "y"), chat(3, "x"), chat(4, "x")]);
    find.setQuery("x");
    find.previous();
    expect(position(find)).toBe("3/3");
    expect(find.active(4)).toBe(false);
    find.open();
    expect(find.active(4)).toBe(true);
    expect([1, 2, 3, 4].map(find.highlighted)).toEqual([true, false, true, true]);

    setChats([chat(1, "x"), chat(2, "y"), chat(3, "x")]);
    expect(position(find)).toBe("2/2");
    expect(find.active(3)).toBe(true);
    find.close();
    expect(find.active(3)).toBe(false);
    expect(find.highlighted(3)).toBe(true);
  });

  it("goes to the current match only while the bar is open, and again only when another is current", () => {
    const { find, setChats, visited } = setUp([chat(1, "x"), chat(2, "x")]);
    find.setQuery("x");
    find.next();
    expect(visited).toEqual([]);
    find.open();
    expect(visited).toEqual([2]);
    find.next();
    expect(visited).toEqual([2, 1]);
    // An answer streams into the current match, another chat comes: the view is left where it is.
    setChats([chat(1, "x and more"), chat(2, "x")]);
    setChats([chat(1, "x and more still"), chat(2, "x"), chat(3, "y")]);
    expect(visited).toEqual([2, 1]);
    find.close();
    find.next();
    expect(visited).toEqual([2, 1]);
  });

  it.each([
    ["Ctrl+F with the focus nowhere", { key: "f", ctrlKey: true }, undefined, true],
    ["Cmd+F in the scope's field", { key: "F", metaKey: true }, "textarea", true],
    ["Ctrl+F outside the scope", { key: "f", ctrlKey: true }, "#outside", false],
    ["Ctrl+Shift+F", { key: "f", ctrlKey: true, shiftKey: true }, undefined, false],
    ["Ctrl+Alt+F", { key: "f", ctrlKey: true, altKey: true }, undefined, false],
    ["F alone", { key: "f" }, undefined, false],
  ])("opens the bar on %s: %s", (_, keys, focus, opens) => {
    const { find } = setUp([]);
    if (focus) document.querySelector<HTMLElement>(focus)!.focus();
    const event = new KeyboardEvent("keydown", { ...keys, cancelable: true });
    window.dispatchEvent(event);
    expect(find.isOpen()).toBe(opens);
    expect(event.defaultPrevented).toBe(opens);
  });

  it("closes on Escape in its scope, focuses and selects its field on opening, and lets go of the keys when disposed", async () => {
    const { find } = setUp([]);
    const field = document.createElement("input");
    field.value = "old query";
    document.body.append(field);
    find.inputRef(field);
    find.open();
    await Promise.resolve();
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart === 0 && field.selectionEnd === field.value.length).toBe(true);

    document.querySelector<HTMLElement>("#outside")!.focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(find.isOpen()).toBe(true);
    document.querySelector<HTMLElement>("textarea")!.focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(find.isOpen()).toBe(false);

    dispose();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true }));
    expect(find.isOpen()).toBe(false);
    dispose = () => {};
  });
});
