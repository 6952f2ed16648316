// Turns the back end's error texts into sentences a user understands. The raw text stays
// available as details, with any password in an address masked.
import { errorText } from "./ipc";
import { maskPasswords } from "./serverAddress";

interface Failure {
  /** A sentence for the user. */
  summary: string;
  /** The text as received, when the summary says something else. */
  details?: string;
}

const IO_KINDS: Record<string, string> = {
  NotFound: "a file or folder was not found",
  PermissionDenied: "permission was denied",
  ReadOnlyFilesystem: "the file system is read-only",
  StorageFull: "the disk is full",
  FileTooLarge: "the file is too large",
  IsADirectory: "a folder stands where a file should be",
  NotADirectory: "a file stands where a folder should be",
  AlreadyExists: "a file already exists",
  Interrupted: "the operation was interrupted",
  TimedOut: "the operation timed out",
};

/** The SQLite primary result codes a user can act on. */
function databaseSentence(code: number): string {
  switch (code & 0xff) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
      return "The database is busy. Try again in a moment.";
    case 8: // SQLITE_READONLY
      return "The database cannot be written: it is read-only.";
    case 10: // SQLITE_IOERR
      return "The database file could not be read or written.";
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
      return "The database file is damaged.";
    case 13: // SQLITE_FULL
      return "The database cannot be written: the disk is full.";
    case 19: // SQLITE_CONSTRAINT
      return "The database refused the change.";
    default:
      return "The database reported an error.";
  }
}

function statusSentence(code: number): string {
  if (code >= 500) return `The Ollama server failed to handle the request (HTTP ${code}).`;
  if (code >= 400) return `The Ollama server refused the request (HTTP ${code}).`;
  return `The Ollama server gave an unexpected answer (HTTP ${code}).`;
}

interface Rule {
  /** The error kinds of protocol/protocol.json whose texts the pattern reads. */
  kinds: readonly string[];
  pattern: RegExp;
  sentence: (match: RegExpExecArray) => string;
}

/** How the back end's error texts become sentences; the first rule whose pattern matches applies. */
export const FAILURE_RULES: readonly Rule[] = [
  // The client names no address when a whole reply does not decode.
  {
    kinds: ["OllamaError.ClientCreation without URL"],
    pattern: /^Failed to connect to the Ollama server at unknown address\./,
    sentence: () => "The Ollama server's reply could not be read, or the server could not be reached.",
  },
  {
    kinds: ["OllamaError.JsonDecoding"],
    pattern: /^JsonDecoding\(/,
    sentence: () => "The Ollama server sent a reply that could not be read.",
  },
  {
    kinds: ["OllamaError.ErrorStatus"],
    pattern: /^ErrorStatus\((\d+)\)$/,
    sentence: (m) => statusSentence(Number(m[1])),
  },
  {
    kinds: ["OllamaError.NotExists"],
    pattern: /^NotExists$/,
    sentence: () => "The Ollama server does not have this model.",
  },
  {
    kinds: ["OllamaError.UrlParsing"],
    pattern: /^UrlParsing\(/,
    sentence: () => "The server address in the settings cannot be used. Correct it in Settings and restart.",
  },
  {
    kinds: ["DbError.Sqlite"],
    pattern: /^Database\(SqliteError \{ code: (\d+)/,
    sentence: (m) => databaseSentence(Number(m[1])),
  },
  {
    kinds: ["DbError.PoolTimedOut"],
    pattern: /^PoolTimedOut$/,
    sentence: () => "The database is busy. Try again in a moment.",
  },
  {
    kinds: ["DbError.RowNotFound", "DbError.UnexpectedNull", "DbError.MismatchedType"],
    pattern: /^(RowNotFound|ColumnDecode)/,
    sentence: () => "A record in the database could not be read.",
  },
  {
    kinds: ["Error.NotExists"],
    pattern: /^Not exists$/,
    sentence: () => "This item no longer exists; it may have been deleted.",
  },
  {
    kinds: ["Error.HtmlParse"],
    pattern: /^HTML parsing failure$/,
    sentence: () => "The model library's page could not be read.",
  },
  {
    kinds: ["HttpError.Request"],
    pattern: /^HttpError \{ kind: Request/,
    sentence: () => "The model library could not be reached. Check the internet connection.",
  },
  {
    kinds: ["HttpError.Body"],
    pattern: /^HttpError \{ kind: Body/,
    sentence: () => "The connection to the model library broke off.",
  },
  {
    kinds: ["SettingsError.Io"],
    pattern: /^Io\((\w+)\)$/,
    sentence: (m) => `A file could not be read or written: ${IO_KINDS[m[1]] ?? "the system reported an error"}.`,
  },
  {
    kinds: ["SettingsError.TomlEncoding", "SettingsError.TomlParsing"],
    pattern: /^(TomlEncoding|TomlParsing)\(/,
    sentence: () => "The settings could not be written as a settings file.",
  },
  {
    kinds: ["ImageError.Decoding"],
    pattern: /^Decoding\((\w+), /,
    sentence: (m) => `An image could not be read: it is not a valid ${m[1].toUpperCase()} file.`,
  },
  {
    kinds: ["ImageError.CannotDecode"],
    pattern: /^Unsupported\("(\w+) images cannot be decoded"\)$/,
    sentence: (m) => `${m[1].toUpperCase()} images cannot be read.`,
  },
  // What the interface itself sent was refused: a fault of the program, not of the user's input.
  {
    kinds: ["ArgError"],
    pattern: /^invalid args `(\w+)` for command `(\w+)`: /,
    sentence: (m) => `The back end could not read the argument "${m[1]}" of the request "${m[2]}".`,
  },
  {
    kinds: ["BridgeRefusal.Unreadable"],
    pattern: /^the call's `args` cannot be read: /,
    sentence: () => "The program sent a request that the back end cannot read.",
  },
];

/** A sentence for a back-end error text; texts that are already sentences pass unchanged. */
export function describeFailure(raw: string): Failure {
  const text = maskPasswords(raw);
  for (const { pattern, sentence } of FAILURE_RULES) {
    const match = pattern.exec(text);
    if (match) return { summary: sentence(match), details: text };
  }
  return { summary: text };
}

/** The description of a rejected call. */
export function failureOf(err: unknown): Failure {
  return describeFailure(errorText(err));
}
