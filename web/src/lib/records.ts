// The records that cross the bridge, as the interface validates them: the result schemas of the
// command table and the types that the stores and screens build on.
import * as v from "valibot";
import { absent, dateTime, parseDateTime, record, trimmed } from "./validate";

const integer = v.pipe(v.number(), v.integer());
const count = v.pipe(v.number(), v.integer(), v.minValue(0));

export type SessionMode = "normal" | "h2h";

const isInteger = (x: unknown): x is number => typeof x === "number" && Number.isInteger(x);
const isCount = (x: unknown): x is number => isInteger(x) && x >= 0;
const isRecord = (x: unknown): x is Record<string, unknown> => typeof x === "object" && x !== null && !Array.isArray(x);

/**
 * An array of `schema`, read by `read` (the schema written out by hand, for long lists): `read`
 * gives what the schema makes of a record, or undefined for any record the schema may refuse. Once
 * a record is not plainly fine, the schema reads the whole array and says what is wrong.
 */
function listOf<S extends v.GenericSchema>(schema: S, read: (x: unknown) => v.InferOutput<S> | undefined) {
  const checked = v.array(schema);
  const fast: typeof checked = {
    ...checked,
    "~run"(dataset, config) {
      const input = dataset.value;
      if (Array.isArray(input)) {
        const out: v.InferOutput<S>[] = new Array(input.length);
        let i = 0;
        for (; i < input.length; i++) {
          const item = read(input[i]);
          if (item === undefined) break;
          out[i] = item;
        }
        if (i === input.length) return { typed: true, value: out };
      }
      return checked["~run"](dataset, config);
    },
  };
  return fast;
}

// ---- Sessions -------------------------------------------------------------------------------

export const SessionSchema = record({
  id: integer,
  profileId: integer,
  title: absent(trimmed),
  dateCreated: dateTime,
  currentModel: trimmed,
  mode: v.optional(v.picklist(["normal", "h2h"]), "normal"),
});
export type Session = v.InferOutput<typeof SessionSchema>;

/** `SessionSchema` written out by hand, as `readChat` is for chats. */
export function readSession(x: unknown): Session | undefined {
  if (!isRecord(x)) return undefined;
  const { id, profileId, title, dateCreated, currentModel } = x;
  if (!isInteger(id) || !isInteger(profileId) || typeof currentModel !== "string") return undefined;
  const date = typeof dateCreated === "string" ? parseDateTime(dateCreated) : null;
  const mode = x.mode === undefined ? "normal" : x.mode;
  if (!date || (mode !== "normal" && mode !== "h2h")) return undefined;
  const session: Record<string, unknown> = { id, profileId };
  if (title != null) {
    if (typeof title !== "string") return undefined;
    session.title = title.trim();
  }
  session.dateCreated = date;
  session.currentModel = currentModel.trim();
  session.mode = mode;
  return session as Session;
}

/** The sessions of a mode: `readSession` for each record, the schema once one is not plainly fine. */
export const SessionListSchema = listOf(SessionSchema, readSession);

// ---- Chats ----------------------------------------------------------------------------------

export type ChatRole = "system" | "assistant" | "user" | "tool";
export type ChatStatus = "preparing" | "sending" | "sent" | "not sent";

export const METRIC_KEYS = [
  "totalDuration",
  "loadDuration",
  "promptEvalCount",
  "promptEvalDuration",
  "evalCount",
  "evalDuration",
] as const;
export type MetricKey = (typeof METRIC_KEYS)[number];
export type Metrics = { [K in MetricKey]?: number };

/** One chat of a branch as the interface holds it. Chats added by a stream carry fewer fields. */
export interface Chat extends Metrics {
  id: number;
  sessionId?: number;
  role: ChatRole;
  content: string;
  imageCount?: number | null;
  dateCreated?: Date;
  dateEdited?: Date;
  completed?: boolean;
  status: ChatStatus;
  agentId?: number | null;
  model?: string;
  versions?: number[];
  thinking?: boolean;
  thoughts?: string;
  thoughtFor?: number;
  /** Why an answer that streamed here did not finish; gone once the branch is read again. */
  failure?: string;
}

export const ChatSchema = v.pipe(
  record({
    id: integer,
    sessionId: integer,
    role: v.picklist(["system", "assistant", "user", "tool"]),
    content: trimmed,
    imageCount: v.nullable(count),
    dateCreated: absent(dateTime),
    dateEdited: absent(dateTime),
    completed: v.boolean(),
    agentId: v.nullable(integer),
    model: absent(trimmed),
    versions: absent(v.array(integer)),
    thoughts: absent(trimmed),
    thoughtFor: absent(count),
    totalDuration: absent(count),
    loadDuration: absent(count),
    promptEvalCount: absent(count),
    promptEvalDuration: absent(count),
    evalCount: absent(count),
    evalDuration: absent(count),
  }),
  v.transform((chat): Chat => ({ ...chat, status: chat.completed ? "sent" : "not sent" })),
);

const ROLES: ReadonlySet<unknown> = new Set(["system", "assistant", "user", "tool"]);
/**
 * `ChatSchema` written out by hand for a long branch: the chat the schema makes of a record, or
 * undefined for any record the schema may refuse (the schema then says why).
 */
export function readChat(x: unknown): Chat | undefined {
  if (!isRecord(x)) return undefined;
  const r = x;
  const { id, sessionId, role, content, imageCount, completed, agentId } = r;
  if (!isInteger(id) || !isInteger(sessionId) || !ROLES.has(role) || typeof content !== "string") return undefined;
  if (!("imageCount" in r) || !(imageCount === null || isCount(imageCount))) return undefined;
  if (typeof completed !== "boolean" || !("agentId" in r) || !(agentId === null || isInteger(agentId)))
    return undefined;
  // Keys in the schema's order; a null or missing optional value leaves no key.
  const chat: Record<string, unknown> = { id, sessionId, role, content: content.trim(), imageCount };
  for (const key of ["dateCreated", "dateEdited"] as const) {
    const value = r[key];
    if (value == null) continue;
    const date = typeof value === "string" ? parseDateTime(value) : null;
    if (!date) return undefined;
    chat[key] = date;
  }
  chat.completed = completed;
  chat.agentId = agentId;
  if (r.model != null) {
    if (typeof r.model !== "string") return undefined;
    chat.model = r.model.trim();
  }
  const versions = r.versions;
  if (versions != null) {
    if (!Array.isArray(versions) || !versions.every(isInteger)) return undefined;
    chat.versions = versions.slice();
  }
  if (r.thoughts != null) {
    if (typeof r.thoughts !== "string") return undefined;
    chat.thoughts = r.thoughts.trim();
  }
  for (const key of ["thoughtFor", ...METRIC_KEYS] as const) {
    const value = r[key];
    if (value == null) continue;
    if (!isCount(value)) return undefined;
    chat[key] = value;
  }
  chat.status = completed ? "sent" : "not sent";
  return chat as unknown as Chat;
}

/** A branch: `readChat` for each record, and the schema itself once a record is not plainly fine. */
export const ChatListSchema = listOf(ChatSchema, readChat);
/** The parent id of the selected version and the branch from it down. */
export const BranchSwitchSchema = v.tuple([v.nullable(integer), ChatListSchema]);

export const SubmitResultSchema = v.object({ id: integer, dateCreated: dateTime });
export type SubmitResult = v.InferOutput<typeof SubmitResultSchema>;

const metric = v.nullish(count);

export const StreamEventSchema = v.variant("type", [
  v.object({ type: v.literal("userPrompt"), id: integer, timestamp: v.number() }),
  v.object({ type: v.literal("responseInfo"), id: integer }),
  v.object({ type: v.literal("systemPrompt"), id: integer, text: v.string() }),
  v.object({ type: v.literal("text"), chunk: v.string() }),
  v.object({ type: v.literal("thoughtBegin") }),
  v.object({ type: v.literal("thoughtEnd"), thoughtFor: v.nullish(v.number()) }),
  v.object({
    type: v.literal("done"),
    totalDuration: metric,
    loadDuration: metric,
    promptEvalCount: metric,
    promptEvalDuration: metric,
    evalCount: metric,
    evalDuration: metric,
  }),
  v.object({ type: v.literal("failure"), message: v.nullish(v.string()) }),
  v.object({ type: v.literal("canceled"), message: v.nullish(v.string()) }),
]);
export type StreamEvent = v.InferOutput<typeof StreamEventSchema>;

/** The prompt that a submission carries: a copy of the draft. */
export interface Prompt {
  text: string;
  imagePaths?: string[];
  useSystemPrompt: boolean;
}

// ---- Images ---------------------------------------------------------------------------------

export const Base64ImageSchema = v.object({ path: v.string(), mime: v.nullable(v.string()), base64: v.string() });
export type Base64ImagePayload = v.InferOutput<typeof Base64ImageSchema>;

export const ChatImageSchema = v.object({
  mime: v.nullable(v.string()),
  base64: v.string(),
  origin: v.nullish(v.string()),
});
export type ChatImage = v.InferOutput<typeof ChatImageSchema>;

/** A pasted image: RGBA bytes row by row from the top left. */
export interface ClipboardImagePayload {
  rgba: number[];
  width: number;
  height: number;
}

// ---- Models ---------------------------------------------------------------------------------

// The details that the server may leave out or send as null are optional.
export const ModelFactsSchema = v.object({
  parent_model: v.nullish(v.string()),
  format: v.string(),
  family: v.string(),
  families: v.nullish(v.array(v.string())),
  parameter_size: v.string(),
  quantization_level: v.string(),
});
export type ModelFacts = v.InferOutput<typeof ModelFactsSchema>;

export const LocalModelSchema = record({
  name: v.string(),
  modified_at: dateTime,
  size: integer,
  digest: v.string(),
  details: ModelFactsSchema,
});
export type LocalModel = v.InferOutput<typeof LocalModelSchema>;

export const LoadedModelSchema = record({
  name: v.string(),
  size: v.number(),
  details: ModelFactsSchema,
  expires_at: dateTime,
  size_vram: integer,
});
export type LoadedModel = v.InferOutput<typeof LoadedModelSchema>;

/** A model list as the server sends it: each record is checked on its own by the store. */
export const ModelListSchema = v.object({ models: v.array(v.unknown()) });

const text = v.optional(v.nullable(v.string()), null);
/** The card's facts are shown as they come: a missing or null text shows as empty. */
const cardText = v.fallback(v.string(), "");

export const ModelCardSchema = v.object({
  modelfile: text,
  parameters: text,
  template: text,
  details: v.optional(
    v.nullable(
      v.object({
        parent_model: v.nullish(v.string()),
        format: cardText,
        family: cardText,
        families: v.nullish(v.array(v.string())),
        parameter_size: cardText,
        quantization_level: cardText,
      }),
    ),
    null,
  ),
  model_info: v.optional(v.nullable(v.record(v.string(), v.unknown())), null),
});
/** The card of one model, as the back end writes it. */
export type ModelCard = v.InferOutput<typeof ModelCardSchema>;

export const ModelSearchResultSchema = v.object({
  name: v.string(),
  description: v.nullable(v.string()),
  tags: v.array(v.object({ type: v.picklist(["category", "parameter"]), content: v.string() })),
  pulls: v.string(),
  tagCount: v.string(),
  updated: v.string(),
});
export type ModelSearchResult = v.InferOutput<typeof ModelSearchResultSchema>;
export type ModelSearchTag = ModelSearchResult["tags"][number];

/** A message of a pull's channel, or an entry that the interface makes itself. */
export type PullProgress =
  | { id: string; type: "inProgress"; message: string; total?: number | null; completed?: number | null }
  | { id: string; type: "success" }
  | { id: string; type: "failure"; message: string }
  | { id: string; type: "canceled"; message: string };

// Each type of PullProgress once: the compiler refuses a missing or an unknown one.
const PULL_PROGRESS_TYPE_SET: Record<PullProgress["type"], true> = {
  inProgress: true,
  success: true,
  failure: true,
  canceled: true,
};
/** The message types of a pull's channel. */
export const PULL_PROGRESS_TYPES = Object.keys(PULL_PROGRESS_TYPE_SET) as readonly PullProgress["type"][];

// ---- Agents ---------------------------------------------------------------------------------

/** A row of `list_all_agent_templates` or `list_all_agents`. */
export const AgentSummarySchema = v.object({ id: integer, name: v.nullable(v.string()), model: v.string() });
export type AgentSummary = v.InferOutput<typeof AgentSummarySchema>;

export const AgentTemplateSchema = record({
  id: integer,
  name: absent(trimmed),
  model: trimmed,
  systemPrompt: absent(trimmed),
  dateCreated: dateTime,
});
export type AgentTemplate = v.InferOutput<typeof AgentTemplateSchema>;

export const SessionAgentSchema = record({
  id: integer,
  name: absent(trimmed),
  model: trimmed,
  systemPrompt: absent(trimmed),
  sessionId: integer,
  templateId: absent(integer),
  dateCreated: dateTime,
});
export type SessionAgent = v.InferOutput<typeof SessionAgentSchema>;

/** The one field that an editor saves at a time, with the text as typed. */
export type AgentField = { name: string } | { model: string } | { systemPrompt: string };

// ---- Settings -------------------------------------------------------------------------------

export type ColorMode = "system" | "light" | "dark";

export interface AppearanceSettings {
  "color-mode": ColorMode;
  light: string | null;
  dark: string | null;
  zoom: number | null;
}

export interface OllamaSettings {
  uri: string | null;
}

export interface TitleGenerationSettings {
  enabled: boolean;
  model: string | null;
  "system-prompt": string | null;
}

export interface Settings {
  appearance: AppearanceSettings;
  ollama: OllamaSettings;
  "title-generation": TitleGenerationSettings;
  h2h: boolean | null;
}

/** The settings as read: an object whose top-level values replace the store's one by one. */
export const SettingsReadSchema = v.pipe(
  v.looseObject({}),
  v.transform((value) => value as Partial<Settings>),
);

// ---- Shell plug-ins -------------------------------------------------------------------------

export const DialogPathsSchema = v.nullable(v.union([v.string(), v.array(v.string())]));
