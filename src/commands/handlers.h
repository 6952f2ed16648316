// The handlers of the program's commands; each reads its arguments from the invocation and
// returns its JSON result, or throws Error (or ArgError while reading arguments).
#pragma once

#include "call/invocation.h"
#include "json/json.h"

namespace corvala::commands {

// settings
OJson get_settings(Invocation& inv);
OJson set_settings(Invocation& inv);

// sessions
OJson list_sessions(Invocation& inv);
OJson get_session(Invocation& inv);
OJson create_session(Invocation& inv);
OJson rename_session(Invocation& inv);
OJson set_session_model(Invocation& inv);
OJson delete_session(Invocation& inv);
OJson generate_session_title(Invocation& inv);

// agents
OJson get_session_agents(Invocation& inv);
OJson get_session_agent(Invocation& inv);
OJson get_global_session_agent(Invocation& inv);
OJson add_session_agent(Invocation& inv);
OJson update_session_agent(Invocation& inv);
OJson delete_session_agent(Invocation& inv);
OJson list_all_agents(Invocation& inv);

// agent templates
OJson list_all_agent_templates(Invocation& inv);
OJson get_agent_template(Invocation& inv);
OJson add_agent_template(Invocation& inv);
OJson update_agent_template(Invocation& inv);
OJson delete_agent_template(Invocation& inv);

// system prompts
OJson get_model_system_prompt(Invocation& inv);
OJson set_model_system_prompt(Invocation& inv);
OJson get_session_system_prompt(Invocation& inv);
OJson set_session_system_prompt(Invocation& inv);

// chats
OJson submit_user_prompt(Invocation& inv);
OJson regenerate_response(Invocation& inv);
// These two answer with JSON text (a branch can be long).
std::string get_current_branch(Invocation& inv);
std::string switch_branch(Invocation& inv);

// images
OJson get_images_by_chat_id(Invocation& inv);
OJson get_thumbnail_base64(Invocation& inv);
OJson get_compressed_image_base64(Invocation& inv);
OJson save_clipboard_image(Invocation& inv);

// models
OJson list_local_models(Invocation& inv);
OJson get_model(Invocation& inv);
OJson list_running_models(Invocation& inv);
OJson pull_model(Invocation& inv);
OJson copy_model(Invocation& inv);
OJson delete_model(Invocation& inv);
OJson get_default_model(Invocation& inv);
OJson set_default_model(Invocation& inv);
OJson search_model(Invocation& inv);

}  // namespace corvala::commands
