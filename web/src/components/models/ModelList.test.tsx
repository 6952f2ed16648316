import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { loadModels, removeDownloadEntry, setDownloadEntry, selectedModel } from "~/stores/models";
import { installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { loadedModel, localModel, resetModelState } from "~/test/models";
import { clearToasts, texts } from "~/test/toasts";
import { ModelList } from "./ModelList";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

let bridge: FakeBridge;

beforeEach(async () => {
  bridge = installFakeBridge();
  await resetModelState(
    bridge,
    [
      localModel("llama3:latest", { modified_at: new Date(Date.now() - 3 * 86_400_000).toISOString() }),
      localModel("qwen3:4b"),
    ],
    [loadedModel("qwen3:4b")],
    "llama3:latest",
  );
  clearToasts();
});

const rows = () => [...document.querySelectorAll("[role=option]")] as HTMLElement[];
const row = (name: string) => document.querySelector(`[role=option][data-name="${name}"]`) as HTMLElement;

describe("ModelList", () => {
  it("lists pulls not yet local first, in their order, then the models in the server's order", () => {
    setDownloadEntry("b:1b", {
      id: "pull",
      type: "inProgress",
      message: "pulling 1a2b",
      total: 4_700_000_000,
      completed: 1_288_490_189,
    });
    setDownloadEntry("qwen3:4b", { id: "pull", type: "failure", message: "hidden, it is local" });
    setDownloadEntry("a:7b", { id: "pull", type: "failure", message: "pull model manifest: file does not exist" });
    setDownloadEntry("c", { id: "c", type: "inProgress", message: "Starting pulling..." });
    render(() => <ModelList />);
    expect(rows().map((r) => r.dataset.name)).toEqual(["b:1b", "a:7b", "c", "llama3:latest", "qwen3:4b"]);

    const pulling = row("b:1b");
    expect(pulling.textContent).toContain("pulling 1a2b");
    expect(pulling.textContent).toContain("1.20 GiB/4.38 GiB");
    expect(pulling.querySelector("[role=progressbar]")!.getAttribute("aria-valuenow")).toBe("1288490189");
    expect(row("c").querySelector("[role=progressbar] .progress-indeterminate")).not.toBeNull();
    // Selected, the row is in the primary colour: the bar fills in the row's text colour, from the left.
    const fill = () => pulling.querySelector<HTMLElement>("[role=progressbar] [data-part=fill]")!;
    expect(fill().className.split(" ")).toContain("bg-primary");
    fireEvent.click(pulling);
    expect(pulling.className.split(" ")).toContain("bg-primary");
    expect(fill().className.split(" ")).toContain("bg-primary-foreground");
    expect(fill().className.split(" ")).not.toContain("bg-primary");
    expect(fill().style.width).toBe(`${(1_288_490_189 / 4_700_000_000) * 100}%`);
    expect(row("a:7b").querySelector("[aria-label=Failed]")).not.toBeNull();
    expect(row("a:7b").textContent).toContain("pull model manifest: file does not exist");

    expect(row("llama3:latest").textContent).toContain("Modified 3 days ago");
    expect(row("llama3:latest").textContent).toContain("4.34 GiB");
    expect(row("llama3:latest").textContent).toContain("Default");
    expect(row("llama3:latest").querySelector("[data-status]")).toBeNull();
    expect(row("qwen3:4b").querySelector("[data-status=success]")).not.toBeNull();
    expect(row("qwen3:4b").textContent).not.toContain("Default");
  });

  it("selects a clicked entry and clears the selection on the empty part of the list", () => {
    render(() => <ModelList />);
    fireEvent.click(row("qwen3:4b"));
    expect(selectedModel()).toBe("qwen3:4b");
    expect(row("qwen3:4b").getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("listbox", { name: "Models" }));
    expect(selectedModel()).toBeNull();
  });

  it("removes a failed or canceled entry with its X, without selecting it", () => {
    setDownloadEntry("a:7b", { id: "pull", type: "canceled", message: "Canceled by user" });
    render(() => <ModelList />);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(row("a:7b")).toBeNull();
    expect(selectedModel()).toBeNull();
  });

  it("cancels a pull with its event, the entry waiting for the channel's answer", async () => {
    setDownloadEntry("team/model.big:7b", {
      id: "pull",
      type: "inProgress",
      message: "pulling",
      total: null,
      completed: null,
    });
    render(() => <ModelList />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(texts()).toEqual(["Cancel request sent", "Pulling task canceled"]));
    expect(bridge.emitted).toEqual([{ event: "cancel-pull/team/model_big:7b", payload: undefined }]);
    expect(row("team/model.big:7b").textContent).toContain("pulling");
  });

  it("keeps its rows through a pull's progress, so a press and release across a message still click", async () => {
    const progress = (completed: number) =>
      setDownloadEntry("b:1b", { id: "pull", type: "inProgress", message: "pulling 1a2b", total: 1000, completed });
    progress(10);
    render(() => <ModelList />);
    const before = {
      pulling: row("b:1b"),
      model: row("qwen3:4b"),
      cancel: screen.getByRole("button", { name: "Cancel" }),
    };
    progress(20);
    progress(30);
    expect(row("b:1b")).toBe(before.pulling);
    expect(row("qwen3:4b")).toBe(before.model);
    expect(screen.getByRole("button", { name: "Cancel" })).toBe(before.cancel);
    expect(row("b:1b").querySelector("[role=progressbar]")!.getAttribute("aria-valuenow")).toBe("30");
    fireEvent.click(before.model);
    expect(selectedModel()).toBe("qwen3:4b");
    fireEvent.click(before.cancel);
    await waitFor(() => expect(bridge.emitted).toEqual([{ event: "cancel-pull/b:1b", payload: undefined }]));

    // A pull that ends takes its row away and leaves the others' as they were.
    removeDownloadEntry("b:1b");
    expect(rows().map((r) => r.dataset.name)).toEqual(["llama3:latest", "qwen3:4b"]);
    expect(row("qwen3:4b")).toBe(before.model);
  });

  it("reports a failed cancel behind the prefix", async () => {
    setDownloadEntry("x", { id: "x", type: "inProgress", message: "Starting pulling..." });
    bridge.emitFailure = "Command plugin:event|emit not allowed by ACL";
    render(() => <ModelList />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(texts("error")).toEqual(["Error: Command plugin:event|emit not allowed by ACL"]));
  });

  it("refreshes with a success toast, and shows the alert without one when the server is gone", async () => {
    render(() => <ModelList />);
    const refresh = screen.getByRole("button", { name: "Refresh model list" });
    const held = bridge.hold("list_local_models");
    fireEvent.click(refresh);
    expect(screen.getByRole("button", { name: "Refreshing..." }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("Loading")).toBeTruthy();
    held.resolve({ models: [localModel("only:1b")] });
    await waitFor(() => expect(texts("success")).toEqual(["Model list refreshed."]));
    expect(rows().map((r) => r.dataset.name)).toEqual(["only:1b"]);

    const refused =
      "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/tags. Is the Ollama server running?";
    bridge.on("list_local_models", () => {
      throw refused;
    });
    fireEvent.click(screen.getByRole("button", { name: "Refresh model list" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Failed to fetch the model list."));
    expect(texts("error")).toEqual([refused]);
    expect(texts("success")).toEqual(["Model list refreshed."]);
    expect(rows().map((r) => r.dataset.name)).toEqual(["only:1b"]);
  });

  it("says that an empty server has no models and points to the labelled Pull button", async () => {
    await resetModelState(bridge, [], [], null);
    render(() => <ModelList />);
    expect(document.querySelector("[data-role=no-models]")!.textContent).toBe(
      "No models on this server yet.Use the Pull button above to download one.",
    );
    const pull = screen.getByRole("button", { name: "Pull model" });
    expect(pull.textContent).toBe("Pull");
    setDownloadEntry("new:1b", { id: "new:1b", type: "inProgress", message: "Starting pulling..." });
    expect(document.querySelector("[data-role=no-models]")).toBeNull();
  });

  it("writes a failed pull as a sentence with the error as received in its tooltip", () => {
    const raw = 'Database(SqliteError { code: 5, message: "database is locked" })';
    setDownloadEntry("a:7b", { id: "pull", type: "failure", message: raw });
    render(() => <ModelList />);
    const message = row("a:7b").querySelector("[data-role=message]")!;
    expect(message.textContent).toBe("The database is busy. Try again in a moment.");
    expect(message.getAttribute("title")).toBe(raw);
  });

  it("keeps the list when the running models cannot be read, their state shown as unknown", async () => {
    bridge.on("list_running_models", () => {
      throw "ErrorStatus(502)";
    });
    render(() => <ModelList />);
    await loadModels();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rows().map((r) => r.dataset.name)).toEqual(["llama3:latest", "qwen3:4b"]);
    expect(row("qwen3:4b").querySelector("[data-status=success]")).toBeNull();
    const notice = document.querySelector("[data-role=running-unknown]")!;
    expect(notice.textContent).toBe("Which models are loaded is unknown.");
    expect(notice.getAttribute("title")).toBe(
      "The Ollama server failed to handle the request (HTTP 502).\nErrorStatus(502)",
    );
    expect(texts("error")).toEqual([]);
  });
});
