// The commands that the interface calls: each with its argument type and its result schema. Every
// call goes through `call`, which checks the result; a result that does not match rejects like a
// failed command, with the validator's description.
import * as v from "valibot";
import type { Channel } from "./ipc";
import {
  AgentSummarySchema,
  AgentTemplateSchema,
  Base64ImageSchema,
  BranchSwitchSchema,
  ChatImageSchema,
  ChatListSchema,
  DialogPathsSchema,
  ModelCardSchema,
  ModelListSchema,
  ModelSearchResultSchema,
  SessionAgentSchema,
  SessionListSchema,
  SessionSchema,
  SettingsReadSchema,
  SubmitResultSchema,
  type AgentField,
  type ClipboardImagePayload,
  type Prompt,
  type PullProgress,
  type SessionMode,
  type Settings,
} from "./records";
import { invokeValidated } from "./validate";

interface Spec<A, S extends v.GenericSchema> {
  result: S;
  /** Carries the argument type; never set. */
  args?: A;
}

/** A command taking arguments of type A, whose result must match `result`. */
function takes<A = Record<string, never>>() {
  return <S extends v.GenericSchema>(result: S): Spec<A, S> => ({ result });
}

const ignored = v.unknown();
const maybeText = v.nullable(v.string());
const maybeInteger = v.nullable(v.pipe(v.number(), v.integer()));

const COMMANDS = {
  // Settings
  get_settings: takes()(SettingsReadSchema),
  set_settings: takes<{ newSettings: Settings }>()(ignored),

  // Sessions
  list_sessions: takes<{ mode: SessionMode }>()(SessionListSchema),
  get_session: takes<{ id: number }>()(v.nullable(SessionSchema)),
  create_session: takes<{ currentModel: string; title?: string; mode: SessionMode }>()(SessionSchema),
  rename_session: takes<{ id: number; newName: string }>()(ignored),
  set_session_model: takes<{ id: number; model: string }>()(ignored),
  delete_session: takes<{ id: number }>()(ignored),
  generate_session_title: takes<{
    sessionId: number;
    expectedCurrentTitle: string;
    firstPrompt: string;
    firstResponse: string;
  }>()(ignored),

  // Agents and agent templates
  list_all_agents: takes<{ sessionId: number }>()(v.array(AgentSummarySchema)),
  get_session_agent: takes<{ id: number; sessionId: number }>()(v.nullable(SessionAgentSchema)),
  add_session_agent: takes<{ templateId: number; sessionId: number }>()(SessionAgentSchema),
  update_session_agent: takes<{ id: number; updateInfo: AgentField }>()(v.nullable(SessionAgentSchema)),
  delete_session_agent: takes<{ id: number }>()(ignored),
  list_all_agent_templates: takes()(v.array(AgentSummarySchema)),
  get_agent_template: takes<{ id: number }>()(v.nullable(AgentTemplateSchema)),
  add_agent_template: takes<{ model: string }>()(AgentTemplateSchema),
  update_agent_template: takes<{ id: number } & AgentField>()(v.nullable(AgentTemplateSchema)),
  delete_agent_template: takes<{ id: number }>()(maybeInteger),

  // System prompts
  get_model_system_prompt: takes<{ model: string }>()(maybeText),
  set_model_system_prompt: takes<{ model: string; prompt: string }>()(maybeText),
  get_session_system_prompt: takes<{ sessionId: number }>()(maybeText),
  set_session_system_prompt: takes<{ sessionId: number; value: string }>()(ignored),

  // Conversation
  get_current_branch: takes<{ sessionId: number }>()(ChatListSchema),
  switch_branch: takes<{ targetChatId: number }>()(BranchSwitchSchema),
  submit_user_prompt: takes<{
    sessionId: number;
    prompt: Prompt;
    onStream: Channel<unknown>;
    parentId: number | null;
    reuseSiblingImages: boolean;
    mode: SessionMode;
  }>()(SubmitResultSchema),
  regenerate_response: takes<{ sessionId: number; chatId: number; model?: string; onStream: Channel<unknown> }>()(
    SubmitResultSchema,
  ),

  // Images
  get_images_by_chat_id: takes<{ chatId: number }>()(v.array(ChatImageSchema)),
  get_thumbnail_base64: takes<{ path: string }>()(Base64ImageSchema),
  save_clipboard_image: takes<{ payload: ClipboardImagePayload }>()(v.string()),

  // Models
  list_local_models: takes()(ModelListSchema),
  list_running_models: takes()(ModelListSchema),
  get_model: takes<{ name: string }>()(ModelCardSchema),
  get_default_model: takes()(maybeText),
  set_default_model: takes<{ newModel: string }>()(ignored),
  copy_model: takes<{ source: string; destination: string }>()(ignored),
  delete_model: takes<{ model: string }>()(ignored),
  pull_model: takes<{ model: string; onPull: Channel<PullProgress> }>()(ignored),
  search_model: takes<{ keyword: string }>()(v.array(ModelSearchResultSchema)),

  // Shell plug-ins
  "plugin:dialog|open": takes<{
    options: {
      multiple: boolean;
      directory: boolean;
      canCreateDirectories: boolean;
      title: string;
      filters: { name: string; extensions: string[] }[];
    };
  }>()(DialogPathsSchema),
  "plugin:opener|open_url": takes<{ url: string }>()(ignored),
  "plugin:process|restart": takes()(ignored),
  "plugin:clipboard-manager|paste_image": takes()(maybeText),
} as const;

type Commands = typeof COMMANDS;
type CommandName = keyof Commands;

/** Every command of the table: the program's own (protocol/protocol.json) and the shell's plug-ins'. */
export const COMMAND_NAMES = Object.keys(COMMANDS) as readonly CommandName[];
type ArgsOf<K extends CommandName> = NonNullable<Commands[K]["args"]>;
type ResultOf<K extends CommandName> = v.InferOutput<Commands[K]["result"]>;

/** Arguments may be left out only where the command takes none. */
type ArgsParam<K extends CommandName> =
  Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

/** Calls a command of the table and checks its result. Rejects with the plain error text. */
export function call<K extends CommandName>(cmd: K, ...[args]: ArgsParam<K>): Promise<ResultOf<K>> {
  return invokeValidated(cmd, COMMANDS[cmd].result, args as Record<string, unknown> | undefined);
}
