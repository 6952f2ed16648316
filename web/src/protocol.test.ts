// The page–back-end protocol as protocol/protocol.json describes it, held against the interface: the
// commands it calls, the stream messages it reads, the cancel events it emits and the error texts
// it turns into sentences. The back end holds the same file against its side (tests/protocol_test.cpp).
import protocol from "../../protocol/protocol.json";
import { COMMAND_NAMES } from "~/lib/commands";
import { describeFailure, FAILURE_RULES } from "~/lib/failures";
import { PULL_PROGRESS_TYPES, StreamEventSchema } from "~/lib/records";
import { answerCancelEvent } from "~/stores/chat/activity";
import { pullCancelEventName } from "~/stores/models";

const sorted = (names: Iterable<string>) => [...names].sort();

describe("the protocol description", () => {
  it("names every one of the program's commands that the interface calls", () => {
    const described = new Set(protocol.commands.map((c) => c.name));
    const unknown = COMMAND_NAMES.filter((name) => !name.startsWith("plugin:") && !described.has(name));
    expect(unknown).toEqual([]);
  });

  it("has the interface read every StreamEvent type, and only keys that follow it", () => {
    const described = new Map(protocol.streams.StreamEvent.map((m) => [m.type, ["type", ...m.keys]]));
    const read = StreamEventSchema.options.map((o) => ({ type: o.entries.type.literal, keys: Object.keys(o.entries) }));
    expect(sorted(read.map((r) => r.type))).toEqual(sorted(described.keys()));
    for (const { type, keys } of read) expect(described.get(type), type).toEqual(expect.arrayContaining(keys));
  });

  it("has the interface know every PullProgress type", () => {
    expect(sorted(PULL_PROGRESS_TYPES)).toEqual(sorted(protocol.streams.PullProgress.map((m) => m.type)));
  });

  // Each described event as the interface makes it from its argument; null: the page never emits it.
  const makers: Record<string, ((argument: never) => string) | null> = {
    // Stop ends the shown session's answers one by one, never every generation at once.
    "cancel-gen": null,
    "cancel-gen/<answer id>": (id: number) => answerCancelEvent(id),
    "cancel-pull/<model>": (model: string) => pullCancelEventName(model),
  };

  it("names the events the interface makes", () => {
    expect(sorted(Object.keys(makers))).toEqual(sorted(protocol.events.map((e) => e.name)));
  });

  it.each(protocol.events.filter((e) => e.examples))("makes $name as its examples show", ({ name, examples }) => {
    const make = makers[name] as ((argument: unknown) => string) | null | undefined;
    expect(make, name).toBeTypeOf("function");
    for (const [argument, event] of examples ?? []) expect(make!(argument), String(argument)).toBe(event);
  });

  it.each(protocol.errors)("reads the text of $kind back into a sentence", ({ kind, text }) => {
    const rule = FAILURE_RULES.find((r) => r.pattern.test(text));
    expect(rule?.kinds, text).toContain(kind);
    expect(describeFailure(text).details).toBe(text);
  });

  it("reads back no error kind that it does not describe", () => {
    const described = new Set(protocol.errors.map((e) => e.kind));
    expect(FAILURE_RULES.flatMap((r) => r.kinds).filter((kind) => !described.has(kind))).toEqual([]);
  });
});
