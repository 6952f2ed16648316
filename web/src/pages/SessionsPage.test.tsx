import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { freshChatState, sessionRecord, useModels, type FreshChat } from "~/test/chatFixtures";
import type { FakeBridge } from "~/test/fakeBridge";
import SessionsPage from "./SessionsPage";

vi.mock("~/components/ui/toast", () => ({
  showError: vi.fn(),
  showSuccess: vi.fn(),
  showWarning: vi.fn(),
  Toaster: () => null,
}));

let bridge: FakeBridge;
let chat: FreshChat;

beforeEach(async () => {
  chat = freshChatState();
  bridge = chat.bridge;
  await useModels(bridge, ["llama3:8b"]);
  bridge.on("list_sessions", () => []);
  bridge.on("get_model_system_prompt", () => null);
  bridge.on("get_current_branch", () => []);
});

describe("SessionsPage", () => {
  it("puts list, header, conversation and prompt together; a first prompt creates and selects its session", async () => {
    render(() => <SessionsPage />, { wrapper: chat.wrapper });
    expect(screen.getByText("Sessions")).toBeTruthy();
    expect(screen.getByText("Hello there! 👋")).toBeTruthy();
    expect(document.querySelector('[data-chat-shortcut-scope="true"] textarea[name="prompt"]')).toBeTruthy();
    await waitFor(() => expect(screen.getByText("No matching sessions")).toBeTruthy());

    bridge.on("create_session", (args) => sessionRecord(7, { title: args.title }));
    bridge.on("list_sessions", () => [sessionRecord(7, { title: "Tell me a joke" })]);
    bridge.on("generate_session_title", () => null);
    bridge.on("get_session", () => sessionRecord(7, { title: "Tell me a joke" }));
    const submission = bridge.hold("submit_user_prompt");
    const field = document.querySelector('textarea[name="prompt"]') as HTMLTextAreaElement;
    fireEvent.input(field, { target: { value: "Tell me a joke" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.callsOf("submit_user_prompt")).toHaveLength(1));
    expect(chat.sessions.currentSession("normal")?.id).toBe(7);
    const row = document.querySelector('[data-session-id="7"]')!;
    expect(row.getAttribute("aria-current")).toBe("true");
    expect(row.textContent).toContain("Tell me a joke");

    const call = bridge.callsOf("submit_user_prompt")[0];
    expect(call.args).toMatchObject({ sessionId: 7, parentId: null, mode: "normal" });
    bridge.send(call.args.onStream as string, { type: "userPrompt", id: 1, images: null, timestamp: 1 });
    bridge.send(call.args.onStream as string, { type: "responseInfo", id: 2 });
    bridge.send(call.args.onStream as string, { type: "text", chunk: "Knock knock" });
    bridge.send(call.args.onStream as string, { type: "done" });
    submission.resolve({ id: 2, dateCreated: "2025-06-01T12:00:00Z" });
    await waitFor(() => expect(screen.getByText("Knock knock")).toBeTruthy());
    expect(document.querySelector('[data-chat-id="1"]')!.textContent).toContain("Tell me a joke");
    await waitFor(() => expect(bridge.callsOf("generate_session_title")).toHaveLength(1));
  });
});
