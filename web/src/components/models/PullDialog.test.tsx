import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { downloadInfo, setDownloadEntry } from "~/stores/models";
import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { localModel, resetModelState } from "~/test/models";
import { clearToasts, texts } from "~/test/toasts";
import { libraryUrl, PullDialog, type ModelSearchResult } from "./PullDialog";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

let bridge: FakeBridge;

const HITS: ModelSearchResult[] = [
  {
    name: "llama3",
    description: "Meta &amp; friends\n  <b>open</b> model",
    tags: [
      { type: "category", content: "tools" },
      { type: "parameter", content: "8b" },
      { type: "parameter", content: "70b" },
    ],
    pulls: "5M",
    tagCount: "68",
    updated: "1 year ago",
  },
  { name: "tiny", description: null, tags: [], pulls: "", tagCount: "", updated: "" },
];

beforeEach(async () => {
  bridge = installFakeBridge();
  await resetModelState(bridge, [localModel("llama3:latest")]);
  bridge.on("pull_model", () => new Promise(() => {}));
  bridge.on("search_model", () => HITS);
  clearToasts();
});

function open() {
  render(() => <PullDialog />);
  fireEvent.click(screen.getByRole("button", { name: "Pull model" }));
  return screen.getByPlaceholderText("Search models on ollama.com") as HTMLInputElement;
}

function type(input: HTMLInputElement, text: string) {
  fireEvent.input(input, { target: { value: text } });
}

const key = (input: HTMLInputElement, k: string, ctrlKey = false) => fireEvent.keyDown(input, { key: k, ctrlKey });
const buttonWithText = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const hit = (name: string) => document.querySelector(`[role=option][data-name="${name}"]`) as HTMLElement;

describe("pull palette", () => {
  it("searches the trimmed text on Enter and lists the hits as plain text", async () => {
    const input = open();
    type(input, "  llama ");
    expect(screen.getByText('with "llama"', { exact: false })).toBeTruthy();
    expect(document.querySelector("[data-role=hints]")!.textContent).toBe(
      "Enter SearchCtrl + Enter Pull entered anyway",
    );
    key(input, "Enter");
    expect(bridge.callsOf("search_model")).toEqual([{ cmd: "search_model", args: { keyword: "llama" } }]);
    await waitFor(() => expect(hit("llama3")).not.toBeNull());
    expect(screen.getByText("Search result")).toBeTruthy();
    const description = hit("llama3").querySelector("[data-role=description]")!;
    expect(description.textContent).toBe("Meta & friends\n  open model");
    expect(description.querySelector("b")).toBeNull();
    expect(hit("tiny").querySelector("[data-role=description]")).toBeNull();
    expect(
      [...hit("llama3").querySelectorAll("[data-type]")].map((t) => [t.getAttribute("data-type"), t.textContent]),
    ).toEqual([
      ["category", "tools"],
      ["parameter", "8b"],
      ["parameter", "70b"],
    ]);
  });

  it("disables the input while a search runs, repeats the same keyword, and clears on blank text", async () => {
    const input = open();
    type(input, "llama");
    const held = bridge.hold("search_model");
    key(input, "Enter");
    expect(input.disabled).toBe(true);
    expect(screen.getByText("Searching...")).toBeTruthy();
    held.resolve(HITS);
    await waitFor(() => expect(input.disabled).toBe(false));
    key(input, "Enter");
    await flush();
    expect(bridge.callsOf("search_model")).toHaveLength(2);
    type(input, "   ");
    key(input, "Enter");
    await flush();
    expect(bridge.callsOf("search_model")).toHaveLength(2);
    expect(hit("llama3")).toBeNull();
  });

  it("keeps the hits and enables the input again when a search fails", async () => {
    const input = open();
    type(input, "llama");
    key(input, "Enter");
    await waitFor(() => expect(hit("llama3")).not.toBeNull());
    bridge.on("search_model", () => {
      throw "HTML parsing failure";
    });
    type(input, "other");
    key(input, "Enter");
    await waitFor(() => expect(input.disabled).toBe(false));
    expect(hit("llama3")).not.toBeNull();
  });

  it("says when a search failed, in words with the error as received, and when it found nothing", async () => {
    const input = open();
    bridge.on("search_model", () => {
      throw 'HttpError { kind: Request, url: "https://ollama.com/search?q=llama", message: "Could not resolve host" }';
    });
    type(input, "llama");
    key(input, "Enter");
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain('The search for "llama" failed.');
    expect(note.querySelector("[data-role=failure-summary]")!.textContent).toBe(
      "The model library could not be reached. Check the internet connection.",
    );
    expect(note.querySelector("[data-role=failure-details]")!.textContent).toContain("Could not resolve host");
    expect(document.querySelector("[data-role=no-results]")).toBeNull();

    bridge.on("search_model", () => []);
    type(input, "zzzz");
    key(input, "Enter");
    await waitFor(() =>
      expect(document.querySelector("[data-role=no-results]")?.textContent).toBe('No models found for "zzzz".'),
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Search result")).toBeNull();
  });

  it("shows and pulls the page's texts decoded, never its markup", async () => {
    bridge.on("search_model", () => [
      {
        name: "safe&amp;sound",
        description: "Fish &amp; chips &lt;3&nbsp;<i>now</i> &#x1F41F;",
        tags: [{ type: "parameter", content: "7b&amp;q4" }],
        pulls: "1&nbsp;K",
        tagCount: "1",
        updated: "today",
      },
    ]);
    const input = open();
    type(input, "fish");
    key(input, "Enter");
    // Found by its data, since the selector engine of the test DOM trips over "&".
    const byName = (name: string) =>
      [...document.querySelectorAll<HTMLElement>("[role=option]")].find((el) => el.dataset.name === name);
    const item = await waitFor(() => {
      expect(byName("safe&sound")).toBeDefined();
      return byName("safe&sound")!;
    });
    expect(item.querySelector("[data-role=description]")!.textContent).toBe("Fish & chips <3\u00a0now 🐟");
    expect(item.querySelector("i")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "7b&q4" }));
    fireEvent.click(item.querySelector('button[aria-label^="Pull "]')!);
    expect(bridge.callsOf("pull_model")[0].args.model).toBe("safe&sound:7b&q4");
  });

  it("scrolls the hit that the arrow keys highlight into view", async () => {
    const scrolled: string[] = [];
    const proto = HTMLElement.prototype as { scrollIntoView?: unknown };
    const before = proto.scrollIntoView;
    proto.scrollIntoView = function (this: HTMLElement) {
      scrolled.push(this.dataset.name ?? "");
    };
    try {
      const input = open();
      type(input, "llama");
      key(input, "Enter");
      await waitFor(() => expect(hit("tiny")).not.toBeNull());
      key(input, "ArrowDown");
      expect(hit("tiny").getAttribute("aria-selected")).toBe("true");
      key(input, "ArrowDown");
      expect(scrolled).toEqual(["tiny", "llama3"]);
    } finally {
      proto.scrollIntoView = before;
    }
  });

  it("pulls the typed text as typed with Ctrl+Enter, clearing it and closing", async () => {
    const input = open();
    type(input, " raw:name ");
    key(input, "Enter", true);
    expect(bridge.callsOf("pull_model")[0].args.model).toBe(" raw:name ");
    expect(downloadInfo().get(" raw:name ")).toEqual({
      id: " raw:name ",
      type: "inProgress",
      message: "Starting pulling...",
    });
    await waitFor(() => expect(screen.queryByPlaceholderText("Search models on ollama.com")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Pull model" }));
    expect((screen.getByPlaceholderText("Search models on ollama.com") as HTMLInputElement).value).toBe("");
  });

  it("pulls the empty name with Ctrl+Enter on an empty input", () => {
    const input = open();
    key(input, "Enter", true);
    expect(bridge.callsOf("pull_model")[0].args.model).toBe("");
  });

  it("pulls name:tag of a hit, the button disabled while that target is local", async () => {
    const input = open();
    type(input, "llama");
    key(input, "Enter");
    await waitFor(() => expect(hit("llama3")).not.toBeNull());
    const item = hit("llama3");
    const pull = () => item.querySelector('button[aria-label^="Pull "]') as HTMLButtonElement;
    expect(item.textContent).toContain("Selected: latest");
    expect(pull().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "70b" }));
    expect(item.textContent).toContain("Selected: 70b");
    expect(pull().disabled).toBe(false);
    // A category chip is not clickable: a click there is a click elsewhere on the item.
    fireEvent.click(screen.getByText("tools"));
    expect(item.textContent).toContain("Selected: latest");
    fireEvent.click(screen.getByRole("button", { name: "70b" }));
    fireEvent.click(item);
    expect(item.textContent).toContain("Selected: latest");
    fireEvent.click(screen.getByRole("button", { name: "8b" }));
    fireEvent.click(pull());
    expect(bridge.callsOf("pull_model")[0].args.model).toBe("llama3:8b");
    await waitFor(() => expect(screen.queryByPlaceholderText("Search models on ollama.com")).toBeNull());
  });

  it("shows a spinner on a hit being pulled and refuses it again, closing anyway", async () => {
    setDownloadEntry("tiny:latest", { id: "pull", type: "failure", message: "boom" });
    const input = open();
    type(input, "tiny");
    key(input, "Enter");
    await waitFor(() => expect(hit("tiny")).not.toBeNull());
    const pull = hit("tiny").querySelector('button[aria-label^="Pull "]') as HTMLButtonElement;
    expect(pull.querySelector("[role=status]")).not.toBeNull();
    fireEvent.click(pull);
    expect(texts("warning")).toEqual(["Model already downloading"]);
    expect(bridge.callsOf("pull_model")).toEqual([]);
    await waitFor(() => expect(screen.queryByPlaceholderText("Search models on ollama.com")).toBeNull());
  });

  it("keeps the typed text and the hits when closed and opened again", async () => {
    const input = open();
    type(input, "llama");
    key(input, "Enter");
    await waitFor(() => expect(hit("llama3")).not.toBeNull());
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByPlaceholderText("Search models on ollama.com")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Pull model" }));
    expect((screen.getByPlaceholderText("Search models on ollama.com") as HTMLInputElement).value).toBe("llama");
    expect(hit("llama3")).not.toBeNull();
  });

  it("opens the library in the system browser, with the typed text form-encoded", async () => {
    bridge.on("plugin:opener|open_url", () => null);
    const input = open();
    fireEvent.click(buttonWithText("Visit ollama.com"));
    type(input, "code llama+");
    fireEvent.click(buttonWithText('Visit ollama.com with "code llama+"'));
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([
      { url: "https://ollama.com" },
      { url: "https://ollama.com/search?q=code+llama%2B" },
    ]);
    expect(libraryUrl(" a ")).toBe("https://ollama.com/search?q=+a+");
  });
});
