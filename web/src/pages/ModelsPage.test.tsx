import { render, screen } from "@solidjs/testing-library";
import { flush, installFakeBridge, type FakeBridge } from "~/test/fakeBridge";
import { localModel, resetModelState } from "~/test/models";
import ModelsPage from "./ModelsPage";

vi.mock("~/components/ui/toast", () => import("~/test/toasts"));

let bridge: FakeBridge;

beforeEach(async () => {
  bridge = installFakeBridge();
  await resetModelState(bridge, [localModel("llama3:latest")]);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ModelsPage", () => {
  it("shows the list and the pane, asking for running models every 10 s only while shown", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const page = render(() => <ModelsPage />);
    await flush();
    expect(document.querySelector('[role=option][data-name="llama3:latest"]')).not.toBeNull();
    expect(screen.getByRole("heading", { name: /Oh llama/ })).toBeTruthy();
    // Once for the screen, once for the pane; showing the screen does not reload the list.
    expect(bridge.callsOf("list_running_models")).toHaveLength(2);
    expect(bridge.callsOf("list_local_models")).toHaveLength(0);
    vi.advanceTimersByTime(10_000);
    expect(bridge.callsOf("list_running_models")).toHaveLength(3);
    page.unmount();
    vi.advanceTimersByTime(30_000);
    expect(bridge.callsOf("list_running_models")).toHaveLength(3);
  });
});
