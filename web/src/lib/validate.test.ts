import * as v from "valibot";
import { absent, dateTime, invokeValidated, parseDateTime, record, trimmed } from "./validate";
import { installFakeBridge, type FakeBridge } from "~/test/fakeBridge";

const Session = record({
  id: v.number(),
  title: absent(trimmed),
  dateCreated: dateTime,
  currentModel: v.string(),
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

describe("invokeValidated", () => {
  it("drops unknown keys, trims, turns null into an absent key and date-time text into a Date", async () => {
    bridge.on("get_session", () => ({
      id: 4,
      profileId: 0,
      title: "  Trip plans \n",
      dateCreated: "2024-05-01T10:20:30Z",
      currentModel: "llama3:latest",
      extra: true,
    }));
    const session = await invokeValidated("get_session", Session, { id: 4 });
    expect(session).toEqual({
      id: 4,
      title: "Trip plans",
      dateCreated: new Date(Date.UTC(2024, 4, 1, 10, 20, 30)),
      currentModel: "llama3:latest",
    });

    bridge.on("get_session", () => ({ id: 5, title: null, dateCreated: "2024-05-01T10:20:30Z", currentModel: "m" }));
    const untitled = await invokeValidated("get_session", Session, { id: 5 });
    expect("title" in untitled).toBe(false);
  });

  it.each([
    ["a wrong type", { id: "4", dateCreated: "2024-05-01T10:20:30Z", currentModel: "m" }],
    ["a missing key", { id: 4, dateCreated: "2024-05-01T10:20:30Z" }],
    ["a bad date-time", { id: 4, dateCreated: "yesterday", currentModel: "m" }],
    ["no object at all", null],
  ])("rejects like a failed command on %s", async (_, result) => {
    bridge.on("get_session", () => result);
    await expect(invokeValidated("get_session", Session)).rejects.toBeTypeOf("string");
  });

  it("passes a command's own rejection through unchanged", async () => {
    bridge.on("get_session", () => {
      throw "Not exists";
    });
    await expect(invokeValidated("get_session", Session)).rejects.toBe("Not exists");
  });

  it("keeps array order and validates every element", async () => {
    bridge.on("list", () => [{ id: 1, dateCreated: "2024-01-01T00:00:00Z", currentModel: "a" }, { id: "x" }]);
    await expect(invokeValidated("list", v.array(Session))).rejects.toBeTypeOf("string");
  });

  it("checks a long list in a task of its own and hands it on in the next: a frame fits between", async () => {
    const rows = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ id: i, dateCreated: "2024-01-01T00:00:00Z", currentModel: "a" }));
    const tasks: string[] = [];
    const mark = (what: string) => () => tasks.push(what);
    for (const [n, expected] of [
      [1000, ["result", "task"]],
      [1001, ["task", "result"]],
    ] as const) {
      tasks.length = 0;
      bridge.on("list", () => rows(n));
      const got = invokeValidated("list", v.array(Session)).then((list) => {
        expect(list.map((s) => s.id)).toEqual(rows(n).map((r) => r.id));
        tasks.push("result");
      });
      // A task queued once the call is under way.
      await Promise.resolve();
      setTimeout(mark("task"), 0);
      await got;
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(tasks).toEqual(expected);
    }
    bridge.on("list", () => [...rows(1500), { id: "x" }]);
    await expect(invokeValidated("list", v.array(Session))).rejects.toBeTypeOf("string");
  });

  it("checks a longer list after a frame and hands it on after the next, and without frames (hidden) still", async () => {
    const rows = Array.from({ length: 5001 }, (_, i) => ({
      id: i,
      dateCreated: "2024-01-01T00:00:00Z",
      currentModel: "a",
    }));
    bridge.on("list", () => rows);
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    try {
      let got: number | undefined;
      const call = invokeValidated("list", v.array(Session)).then((list) => (got = list.length));
      // Queued tasks alone do not hand it on: it waits for the frame asked for.
      await vi.waitFor(() => expect(frames).toHaveLength(1));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(got).toBeUndefined();
      frames.shift()!(performance.now());
      await vi.waitFor(() => expect(frames).toHaveLength(1));
      frames.shift()!(performance.now());
      await call;
      expect(got).toBe(5001);

      // No frame comes (a hidden page): it is handed on all the same.
      frames.length = 0;
      await expect(invokeValidated("list", v.array(Session))).resolves.toHaveLength(5001);
    } finally {
      raf.mockRestore();
    }
  });
});

describe("parseDateTime", () => {
  it.each([
    ["2024-05-01T10:20:30Z", Date.UTC(2024, 4, 1, 10, 20, 30)],
    ["2024-05-01T10:20:30.5Z", Date.UTC(2024, 4, 1, 10, 20, 30, 500)],
    ["2024-05-01T10:20:30.123456789-07:00", Date.UTC(2024, 4, 1, 17, 20, 30, 123)],
    ["2024-05-01T10:20:30+02:30", Date.UTC(2024, 4, 1, 7, 50, 30)],
    ["2024-05-01t10:20:30z", Date.UTC(2024, 4, 1, 10, 20, 30)],
    ["2024-05-01 10:20:30Z", Date.UTC(2024, 4, 1, 10, 20, 30)],
    ["2024-12-31T23:59:60Z", Date.UTC(2025, 0, 1, 0, 0, 0)],
  ])("reads %s", (text, ms) => {
    expect(parseDateTime(text)?.getTime()).toBe(ms);
  });

  it.each([
    "2024-05-01",
    "2024-13-01T00:00:00Z",
    "2024-05-01T10:20:30",
    "not a date",
    "2024-05-01T1a:20:30Z",
    "2024-05-01T24:00:00Z",
    "2024-05-00T10:20:30Z",
    "2024/05/01T10:20:30Z",
    "+024-05-01T10:20:30Z",
    "2024-05-01T10:20:3-Z",
  ])("refuses %s", (text) => {
    expect(parseDateTime(text)).toBeNull();
  });
});
