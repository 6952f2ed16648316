import * as v from "valibot";
import { chatRecord, sessionRecord } from "~/test/chatFixtures";
import { ChatListSchema, ChatSchema, readChat, readSession, SessionListSchema, SessionSchema } from "./records";

const without = (record: Record<string, unknown>, key: string) => {
  const r = { ...record };
  delete r[key];
  return r;
};

/** What a hand-written reader gives is what the schema gives, or undefined where the schema refuses. */
function expectSameAsSchema(schema: v.GenericSchema, read: (x: unknown) => unknown, record: unknown) {
  const checked = v.safeParse(schema, record);
  const got = read(record);
  if (checked.success) {
    expect(got).toEqual(checked.output);
    expect(Object.keys(got as object)).toEqual(Object.keys(checked.output as object));
  } else {
    expect(got).toBeUndefined();
  }
}

const base = chatRecord(3, { role: "assistant", model: "m" });

// Records the schema takes and records it refuses, each with what makes it so.
const cases: [string, unknown][] = [
  ["a plain record", base],
  ["text to trim", { ...base, content: "  hi \n", model: " m ", thoughts: "\tt " }],
  [
    "every optional value set",
    {
      ...base,
      dateEdited: "2025-05-01T10:00:00.5+02:00",
      thoughts: "t",
      thoughtFor: 4,
      versions: [1, 3],
      totalDuration: 9,
      loadDuration: 1,
      promptEvalCount: 2,
      promptEvalDuration: 3,
      evalCount: 4,
      evalDuration: 5,
      imageCount: 2,
      agentId: -4,
      completed: false,
    },
  ],
  ["optional keys missing", without(base, "dateCreated")],
  ["optional values undefined", { ...base, model: undefined, versions: undefined, evalCount: undefined }],
  ["empty text", { ...base, content: "   ", model: "" }],
  ["unknown keys", { ...base, parentId: 7, extra: { deep: true } }],
  ["imageCount missing", without(base, "imageCount")],
  ["agentId missing", without(base, "agentId")],
  ["completed missing", without(base, "completed")],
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

const session = sessionRecord(4, { title: " Trip " });
const sessionCases: [string, unknown][] = [
  ["a plain record", session],
  ["no title", { ...session, title: null }],
  ["no mode", without(session, "mode")],
  ["mode undefined", { ...session, mode: undefined }],
  ["an h2h session", { ...session, mode: "h2h", currentModel: " m " }],
  ["unknown keys", { ...session, extra: 1 }],
  ["mode null", { ...session, mode: null }],
  ["another mode", { ...session, mode: "solo" }],
  ["no date", without(session, "dateCreated")],
  ["a bad date", { ...session, dateCreated: "2025-05-01" }],
  ["no model", without(session, "currentModel")],
  ["title a number", { ...session, title: 5 }],
  ["profileId as text", { ...session, profileId: "0" }],
  ["an array", [session]],
];

describe("readChat", () => {
  it.each(cases)("gives what the schema gives, or leaves it to the schema: %s", (_, record) => {
    expectSameAsSchema(ChatSchema, readChat, record);
  });
});

describe("readSession", () => {
  it.each(sessionCases)("gives what the schema gives, or leaves it to the schema: %s", (_, record) => {
    expectSameAsSchema(SessionSchema, readSession, record);
  });
});

describe("the list schemas", () => {
  it.each([
    [
      "ChatListSchema",
      ChatListSchema,
      ChatSchema,
      [chatRecord(1), chatRecord(2, { content: " a " })],
      chatRecord(4, { role: "robot" }),
    ],
    [
      "SessionListSchema",
      SessionListSchema,
      SessionSchema,
      [sessionRecord(1), sessionRecord(2, { title: null })],
      sessionRecord(3, { id: 1.5 }),
    ],
  ] as const)(
    "%s reads a list as the schema does, and refuses one bad record in the schema's words",
    (_, list, schema, good, broken) => {
      expect(v.parse(list, good)).toEqual(v.parse(v.array(schema), good));
      const bad = [...good, broken];
      const refused = v.safeParse(list, bad);
      expect(refused.success).toBe(false);
      expect(v.summarize(refused.issues!)).toBe(v.summarize(v.safeParse(v.array(schema), bad).issues!));
      expect(v.safeParse(list, { 0: good[0] }).success).toBe(false);
    },
  );
});
