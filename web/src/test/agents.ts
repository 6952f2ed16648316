// Agent records as the back end writes them, for tests.

export function template(id: number, extra: Record<string, unknown> = {}) {
  return { id, name: null, model: "llama3:8b", systemPrompt: null, dateCreated: "2026-01-02T03:04:05Z", ...extra };
}

export function sessionAgent(id: number, sessionId: number, extra: Record<string, unknown> = {}) {
  return {
    id,
    name: null,
    model: "llama3:8b",
    systemPrompt: null,
    sessionId,
    templateId: null,
    order: 0,
    dateCreated: "2026-01-02T03:04:05Z",
    ...extra,
  };
}
