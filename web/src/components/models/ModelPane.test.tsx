import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { PLACEHOLDER_TEXT } from "~/components/PlaceholderTitle";
import { loadModels, modelsStore, selectedModel, setDownloadEntry, setSelectedModel } from "~/stores/models";
import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { FACTS, loadedModel, localModel, resetModelState } from "~/test/models";
import { clearToasts, pressAction, texts } from "~/test/toasts";
import { infoText, modelTab, ModelPane, setModelTab, type ModelCard } from "./ModelPane";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));
vi.mock("~/components/markdown/CodeBlock", () => ({
  default: (props: { code: string; lang?: string }) => (
    <pre data-testid="code" data-lang={props.lang ?? ""}>
      {props.code}
    </pre>
  ),
}));

const FULL: ModelCard = {
  modelfile: "FROM llama3\n",
  parameters: "stop <|eot_id|>",
  template: "{{ .Prompt }}",
  details: { ...FACTS, families: ["llama", "clip"] },
  model_info: {
    "general.architecture": "llama",
    "llama.context_length": 8192,
    "tokenizer.ggml.add_bos_token": true,
    "tokenizer.ggml.merges": ["a b", "c d"],
    "x.none": null,
  },
};
const EMPTY: ModelCard = { modelfile: null, parameters: null, template: null, details: null, model_info: null };

let bridge: FakeBridge;

beforeEach(async () => {
  vi.useRealTimers();
  bridge = installFakeBridge();
  await resetModelState(bridge, [localModel("llama3:latest"), localModel("qwen3:4b")], [], "qwen3:4b");
  bridge.on("get_model", () => FULL);
  bridge.on("get_model_system_prompt", () => "Be brief.");
  bridge.on("set_model_system_prompt", (args) => (args.prompt as string).trim() || null);
  setModelTab("details");
  clearToasts();
});

const statusText = () => document.querySelector("[data-role=status-text]")!.textContent;
const dot = () => document.querySelector("[data-role=status-line] [data-status]")?.getAttribute("data-status");
const tabNames = () => screen.getAllByRole("tab").map((t) => t.textContent);

describe("ModelPane", () => {
  it("shows the placeholder title without a selection", () => {
    render(() => <ModelPane />);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
  });

  it("shows a card's facts and metadata as plain text, tabs in their order", async () => {
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    await waitFor(() =>
      expect(tabNames()).toEqual(["Details", "Modelfile", "Model Info", "Parameters", "Template", "System Prompt"]),
    );
    expect(bridge.callsOf("get_model")[0].args).toEqual({ name: "llama3:latest" });
    const cells = [...document.querySelectorAll("td")].map((c) => c.textContent);
    expect(cells).toEqual([
      "Format",
      "gguf",
      "Parent Model",
      "",
      "Family",
      "llama",
      "Families",
      "llama,clip",
      "Parameter Size",
      "8.0B",
      "Quantization Level",
      "Q4_K_M",
    ]);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Model Info" }));
    fireEvent.click(screen.getByRole("tab", { name: "Model Info" }));
    await waitFor(() => expect(modelTab()).toBe("info"));
    expect(infoText(true)).toBe("true");
    expect(infoText(["a b", "c d"])).toBe("a b,c d");
    expect(infoText(null)).toBe("");
    expect(statusText()).toBe("Inactive");
    expect(dot()).toBe("disabled");
    expect(screen.getByRole("button", { name: "Set as default" })).toBeTruthy();
  });

  it("offers only Modelfile, Template and System Prompt for an unknown model, the tab falling to Modelfile", async () => {
    bridge.on("get_model", () => EMPTY);
    setModelTab("info");
    setSelectedModel("ghost");
    render(() => <ModelPane />);
    await waitFor(() => expect(tabNames()).toEqual(["Modelfile", "Template", "System Prompt"]));
    expect(modelTab()).toBe("modelfile");
    expect(screen.queryAllByTestId("code")).toHaveLength(0);
  });

  it("shows a pull under way: spinner, message, progress, no actions and no card", async () => {
    setDownloadEntry("new:1b", {
      id: "pull",
      type: "inProgress",
      message: "pulling 1a2b",
      total: 2048,
      completed: null,
    });
    setSelectedModel("new:1b");
    render(() => <ModelPane />);
    await flush();
    expect(statusText()).toBe("pulling 1a2b");
    expect(document.querySelector("[data-role=status-line] [role=status]")).not.toBeNull();
    expect(document.querySelector("[data-role=pull-progress] .progress-indeterminate")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    expect(bridge.callsOf("get_model")).toEqual([]);

    setDownloadEntry("new:1b", { id: "pull", type: "failure", message: "connection reset" });
    expect(statusText()).toBe("Error: connection reset");
    expect(dot()).toBe("error");
    expect(document.querySelector("[data-role=pull-progress]")).toBeNull();
  });

  it("counts the expiry down and asks again at zero; a model no longer loaded becomes Inactive", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date("2030-01-01T00:00:00Z"));
    bridge.on("list_running_models", () => ({
      models: [loadedModel("qwen3:4b", { expires_at: "2030-01-01T00:00:02Z" })],
    }));
    setSelectedModel("qwen3:4b");
    render(() => <ModelPane />);
    // Promise callbacks only: waiting with the timer-driven helpers would move the clock.
    await flush();
    await flush();
    expect(statusText()).toBe("Active");
    const countdown = () => document.querySelector("[data-role=countdown]")?.textContent;
    expect(countdown()).toBe("Session expires in 2 seconds");
    expect(dot()).toBe("success");
    vi.advanceTimersByTime(1000);
    expect(countdown()).toBe("Session expires in 1 second");
    vi.advanceTimersByTime(1000);
    expect(countdown()).toBe("Session expires in 0 seconds");
    bridge.calls.length = 0;
    bridge.on("list_running_models", () => ({ models: [] }));
    vi.advanceTimersByTime(1000);
    expect(bridge.callsOf("list_running_models")).toHaveLength(1);
    await flush();
    await flush();
    expect(statusText()).toBe("Inactive");
    expect(countdown()).toBeUndefined();
    expect(dot()).toBe("disabled");
    vi.advanceTimersByTime(5000);
    expect(bridge.callsOf("list_running_models")).toHaveLength(1);
  });

  it("sets the default, and on failure sends the previous default again and shows the error", async () => {
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    bridge.on("set_default_model", (args) => {
      if (args.newModel === "llama3:latest") throw "database is locked";
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: "Set as default" }));
    await waitFor(() => expect(texts("error")).toEqual(["database is locked"]));
    expect(bridge.callsOf("set_default_model").map((c) => c.args.newModel)).toEqual(["llama3:latest", "qwen3:4b"]);
    expect(modelsStore.defaultModel).toBe("qwen3:4b");

    bridge.on("set_default_model", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Set as default" }));
    await waitFor(() => expect(modelsStore.defaultModel).toBe("llama3:latest"));
    expect(screen.queryByRole("button", { name: "Set as default" })).toBeNull();
    expect(screen.getByText("Default")).toBeTruthy();
  });

  it("duplicates to the name as typed, then selects it with :latest", async () => {
    bridge.on("copy_model", () => null);
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    const field = screen.getByPlaceholderText("New model name") as HTMLInputElement;
    expect(field.name).toBe("model");
    fireEvent.input(field, { target: { value: "mine" } });
    fireEvent.click(screen.getByRole("button", { name: "Proceed" }));
    await waitFor(() => expect(texts("success")).toEqual(["Model copied to mine:latest"]));
    expect(bridge.callsOf("copy_model")[0].args).toEqual({ source: "llama3:latest", destination: "mine" });
    expect(bridge.callsOf("list_local_models")).toHaveLength(1);
    expect(selectedModel()).toBe("mine:latest");
  });

  it("deletes after confirmation, clearing the selection; a failure keeps the dialog open", async () => {
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    bridge.on("delete_model", () => {
      throw "ErrorStatus(500)";
    });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByText("Confirm deletion")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await waitFor(() =>
      expect(texts()).toEqual([
        "Deleting model...",
        "Deletion failed: The Ollama server failed to handle the request (HTTP 500).",
      ]),
    );
    expect(screen.getByRole("button", { name: "Confirm" })).toBeTruthy();
    expect(bridge.callsOf("list_local_models")).toEqual([]);

    clearToasts();
    bridge.on("delete_model", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(texts()).toEqual(["Deleting model...", "Model successfully deleted"]));
    expect(bridge.callsOf("delete_model").at(-1)!.args).toEqual({ model: "llama3:latest" });
    expect(selectedModel()).toBeNull();
    expect(bridge.callsOf("list_local_models")).toHaveLength(1);
    expect(screen.getByRole("heading").textContent).toBe(PLACEHOLDER_TEXT);
  });

  it("edits the model's system prompt, saving on every blur and showing what was stored", async () => {
    setModelTab("system-prompt");
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    const area = (await screen.findByLabelText("System prompt")) as HTMLTextAreaElement;
    expect(area.value).toBe("Be brief.");
    fireEvent.blur(area);
    await flush();
    expect(bridge.callsOf("set_model_system_prompt")[0].args).toEqual({ model: "llama3:latest", prompt: "Be brief." });
    fireEvent.input(area, { target: { value: "   " } });
    fireEvent.blur(area);
    await waitFor(() => expect(bridge.callsOf("set_model_system_prompt")).toHaveLength(2));
    expect(bridge.callsOf("set_model_system_prompt")[1].args).toEqual({ model: "llama3:latest", prompt: "   " });
    await waitFor(() => expect(area.value).toBe(""));
  });

  it("a system prompt that cannot be read is not offered as an empty field to save over; a failed save says why", async () => {
    const busy = 'Database(SqliteError { code: 5, message: "database is locked" })';
    bridge.once("get_model_system_prompt", () => {
      throw busy;
    });
    setModelTab("system-prompt");
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The system prompt could not be read.");
    expect(screen.queryByLabelText("System prompt")).toBeNull();
    expect(bridge.callsOf("set_model_system_prompt")).toEqual([]);

    // Shown again, it reads; a save the database refuses keeps the text and says so.
    setSelectedModel(null);
    await flush();
    setSelectedModel("llama3:latest");
    const area = (await screen.findByLabelText("System prompt")) as HTMLTextAreaElement;
    bridge.once("set_model_system_prompt", () => {
      throw busy;
    });
    clearToasts();
    fireEvent.input(area, { target: { value: "Be kind." } });
    fireEvent.blur(area);
    await waitFor(() =>
      expect(texts("error")).toEqual([
        "The system prompt of llama3:latest was not saved. The database is busy. Try again in a moment.",
      ]),
    );
    expect(area.value).toBe("Be kind.");
    // Another model is shown meanwhile: Retry stores the text for the model it was typed for.
    setSelectedModel("qwen3:4b");
    await flush();
    pressAction(
      "The system prompt of llama3:latest was not saved. The database is busy. Try again in a moment.",
      "Retry",
    );
    await flush();
    expect(bridge.callsOf("set_model_system_prompt").at(-1)!.args).toEqual({
      model: "llama3:latest",
      prompt: "Be kind.",
    });
  });

  it.each([
    ["malformed JSON", "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?"],
    ["a busy database", 'Database(SqliteError { code: 5, message: "database is locked" })'],
  ])("says when the card cannot be read (%s), with the error, and retries", async (_, error) => {
    bridge.on("get_model", () => {
      throw error;
    });
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    const note = await screen.findByRole("alert");
    expect(note.textContent).toContain("The details of this model could not be read.");
    expect(note.querySelector("[data-role=failure-details]")!.textContent).toBe(error);
    expect(note.querySelector("[data-role=failure-summary]")!.textContent).not.toBe(error);
    expect(screen.queryAllByRole("tab")).toEqual([]);
    bridge.on("get_model", () => FULL);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(tabNames()).toContain("Details"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.callsOf("get_model")).toHaveLength(2);
  });

  it("shows nested metadata as formatted JSON, never as a generic object text", () => {
    expect(infoText({ a: 1, b: [2, { c: "d" }] })).toBe(
      '{\n  "a": 1,\n  "b": [\n    2,\n    {\n      "c": "d"\n    }\n  ]\n}',
    );
    expect(infoText([{ a: 1 }])).toBe('[\n  {\n    "a": 1\n  }\n]');
    expect(infoText([1, "x", false])).toBe("1,x,false");
  });

  it("writes a failed pull as a sentence, the error as received below it", async () => {
    setDownloadEntry("new:1b", {
      id: "pull",
      type: "failure",
      message: 'JsonDecoding(Error("[json.exception.parse_error.101] parse error"))',
    });
    setSelectedModel("new:1b");
    render(() => <ModelPane />);
    expect(statusText()).toBe("Error: The Ollama server sent a reply that could not be read.");
    expect(document.querySelector("[data-role=failure-details]")!.textContent).toContain("json.exception");
  });

  it("shows a far expiry as relative time, and the running state as unknown when the poll fails", async () => {
    const inThreeHours = new Date(Date.now() + 3 * 3_600_000 + 300_000).toISOString();
    bridge.on("list_running_models", () => ({ models: [loadedModel("qwen3:4b", { expires_at: inThreeHours })] }));
    setSelectedModel("qwen3:4b");
    render(() => <ModelPane />);
    await waitFor(() => expect(statusText()).toBe("Active"));
    expect(document.querySelector("[data-role=countdown]")!.textContent).toBe("Session expires in 3 hours");

    bridge.on("list_running_models", () => {
      throw "ErrorStatus(500)";
    });
    await loadModels();
    expect(modelsStore.status).toBe("fetched");
    expect(statusText()).toBe("Running state unknown");
    expect(document.querySelector("[data-role=status-text]")!.getAttribute("title")).toContain("ErrorStatus(500)");
    expect(dot()).toBe("disabled");
    expect(document.querySelector("[data-role=countdown]")).toBeNull();
  });

  it("keeps the duplicate dialog open with the server's reason when the copy fails", async () => {
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    for (const [error, summary] of [
      ["ErrorStatus(400)", "The Ollama server refused the request (HTTP 400)."],
      ["NotExists", "The Ollama server does not have this model."],
      ["ErrorStatus(502)", "The Ollama server failed to handle the request (HTTP 502)."],
    ]) {
      bridge.on("copy_model", () => {
        throw error;
      });
      fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
      const field = screen.getByPlaceholderText("New model name") as HTMLInputElement;
      fireEvent.input(field, { target: { value: "bad name!" } });
      fireEvent.click(screen.getByRole("button", { name: "Proceed" }));
      const note = await screen.findByRole("alert");
      expect(note.textContent).toContain("llama3:latest could not be copied.");
      expect(note.querySelector("[data-role=failure-summary]")!.textContent).toBe(summary);
      expect(note.querySelector("[data-role=failure-details]")!.textContent).toBe(error);
      expect((screen.getByPlaceholderText("New model name") as HTMLInputElement).value).toBe("bad name!");
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      await waitFor(() => expect(screen.queryByPlaceholderText("New model name")).toBeNull());
    }
    expect(selectedModel()).toBe("llama3:latest");
    expect(texts()).toEqual([]);
    expect(bridge.callsOf("list_local_models")).toEqual([]);
  });

  it("names the model in the delete dialog", () => {
    setSelectedModel("llama3:latest");
    render(() => <ModelPane />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(document.querySelector("[data-role=model-name]")!.textContent).toBe("llama3:latest");
    expect(screen.getByText("Confirm deletion").closest("[role=dialog]")!.textContent).toContain(
      "The model llama3:latest will be permanently deleted.",
    );
  });
});
