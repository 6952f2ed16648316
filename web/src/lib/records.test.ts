import * as v from "valibot";
import { chatRecord } from "~/test/chatFixtures";
import { ChatListSchema, ChatSchema, readChat } from "./records";

const base = chatRecord(3, { role: "assistant", model: "m" });
const without = (key: string) => {
  const r: Record<string, unknown> = { ...base };
  delete r[key];
  return r;
};

// Records the schema takes and records it refuses, each with what makes it so.
const cases: [string, unknown][] = [
  ["a plain record", base],
  ["text to trim", { ...base, content: "  hi \n", model: " m ", thoughts: "\tt " }],
  ["every optional value set", {
    ...base, dateEdited: "2025-05-01T10:00:00.5+02:00", thoughts: "t", thoughtFor: 4, versions: [1, 3],
    totalDuration: 9, loadDuration: 1, promptEvalCount: 2, promptEvalDuration: 3, evalCount: 4, evalDuration: 5,
    imageCount: 2, agentId: -4, completed: false,
  }],
  ["optional keys missing", without("dateCreated")],
  ["optional values undefined", { ...base, model: undefined, versions: undefined, evalCount: undefined }],
  ["empty text", { ...base, content: "   ", model: "" }],
  ["unknown keys", { ...base, parentId: 7, extra: { deep: true } }],
  ["imageCount missing", without("imageCount")],
  ["agentId missing", without("agentId")],
  ["completed missing", without("completed")],
  ["imageCount negative", { ...base, imageCount: -1 }],
  ["imageCount a fraction", { ...base, imageCount: 1.5 }],
  ["id as text", { ...base, id: "3" }],
  ["id NaN", { ...base, id: Number.NaN }],
  ["sessionId Infinity", { ...base, sessionId: Number.POSITIVE_INFINITY }],
  ["an unknown role", { ...base, role: "robot" }],
  ["content null", { ...base, content: null }],
  ["a bad date", { ...base, dateCreated: "yesterday" }],
  ["a date as a number", { ...base, dateEdited: 1714557600000 }],
  ["model a number", { ...base, model: 4 }],
  ["versions not integers", { ...base, versions: [1, "2"] }],
  ["versions an object", { ...base, versions: { 0: 1 } }],
  ["a metric negative", { ...base, evalDuration: -3 }],
  ["thoughtFor as text", { ...base, thoughtFor: "4" }],
  ["completed as a number", { ...base, completed: 1 }],
  ["an array", [base]],
  ["null", null],
  ["text", "chat"],
];

describe("readChat", () => {
  it.each(cases)("gives what the schema gives, or leaves it to the schema: %s", (_, record) => {
    const checked = v.safeParse(ChatSchema, record);
    const read = readChat(record);
    if (checked.success) {
      expect(read).toEqual(checked.output);
      expect(Object.keys(read!)).toEqual(Object.keys(checked.output));
    } else {
      expect(read).toBeUndefined();
    }
  });
});

describe("ChatListSchema", () => {
  it("reads a branch as the schema does, and refuses it with the schema's words for one bad record", () => {
    const good = [chatRecord(1), chatRecord(2, { role: "assistant", content: " a " })];
    expect(v.parse(ChatListSchema, good)).toEqual(v.parse(v.array(ChatSchema), good));
    const bad = [...good, chatRecord(4, { role: "robot" })];
    const refused = v.safeParse(ChatListSchema, bad);
    expect(refused.success).toBe(false);
    expect(v.summarize(refused.issues!)).toBe(v.summarize(v.safeParse(v.array(ChatSchema), bad).issues!));
    expect(v.safeParse(ChatListSchema, { 0: chatRecord(1) }).success).toBe(false);
  });
});
