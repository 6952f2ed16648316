import { describeFailure } from "./failures";
import { maskPasswords } from "./serverAddress";

describe("describeFailure", () => {
  it.each([
    [
      'JsonDecoding(Error("[json.exception.parse_error.101] parse error at line 1"))',
      "The Ollama server sent a reply that could not be read.",
    ],
    [
      'Database(SqliteError { code: 5, message: "database is locked" })',
      "The database is busy. Try again in a moment.",
    ],
    [
      'Database(SqliteError { code: 517, message: "database is locked" })',
      "The database is busy. Try again in a moment.",
    ],
    [
      'Database(SqliteError { code: 13, message: "database or disk is full" })',
      "The database cannot be written: the disk is full.",
    ],
    ["PoolTimedOut", "The database is busy. Try again in a moment."],
    ["ErrorStatus(404)", "The Ollama server refused the request (HTTP 404)."],
    ["ErrorStatus(500)", "The Ollama server failed to handle the request (HTTP 500)."],
    ["ErrorStatus(204)", "The Ollama server gave an unexpected answer (HTTP 204)."],
    ["NotExists", "The Ollama server does not have this model."],
    ["Not exists", "This item no longer exists; it may have been deleted."],
    ["UrlParsing(EmptyHost)", "The server address in the settings cannot be used. Correct it in Settings and restart."],
    ["HTML parsing failure", "The model library's page could not be read."],
    ["Io(StorageFull)", "A file could not be read or written: the disk is full."],
    ['Decoding(Png, "end of stream")', "An image could not be read: it is not a valid PNG file."],
    ['Unsupported("Heif images cannot be decoded")', "HEIF images cannot be read."],
    [
      "Failed to connect to the Ollama server at unknown address. Is the Ollama server running?",
      "The Ollama server's reply could not be read, or the server could not be reached.",
    ],
    [
      "invalid args `id` for command `get_model`: missing field",
      'The back end could not read the argument "id" of the request "get_model".',
    ],
    [
      'invalid args `prompt` for command `submit_user_prompt`: invalid type: string "aaaa…" (10000000 bytes), expected struct IncomingUserPrompt',
      'The back end could not read the argument "prompt" of the request "submit_user_prompt".',
    ],
    [
      "the call's `args` cannot be read: nested over 512 levels deep, or a broken Unicode escape",
      "The program sent a request that the back end cannot read.",
    ],
  ])("%s reads as a sentence, the text kept as details", (raw, summary) => {
    expect(describeFailure(raw)).toEqual({ summary, details: raw });
  });

  it.each([
    "Failed to connect to the Ollama server at http://127.0.0.1:11434/api/tags. Is the Ollama server running?",
    "Canceled by user",
  ])("passes a text that is already a sentence, or unknown, unchanged: %s", (raw) => {
    expect(describeFailure(raw)).toEqual({ summary: raw });
  });

  it("never shows a password of an address", () => {
    const raw = "Failed to connect to the Ollama server at http://me:pw@host:1/api/tags. Is the Ollama server running?";
    expect(describeFailure(raw).summary).toBe(
      "Failed to connect to the Ollama server at http://me:•••@host:1/api/tags. Is the Ollama server running?",
    );
    expect(maskPasswords("https://a:b@x and http://c:d@y/z, http://nopass@w")).toBe(
      "https://a:•••@x and http://c:•••@y/z, http://nopass@w",
    );
  });
});
