// The command dispatcher: the program's command names and the start of their handlers.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app_state/app.h"
#include "call/call.h"
#include "json/json.h"

namespace corvala {

// Starts the handler of `command`; false when the name is none of the program's commands.
bool invoke_handler(App& app, std::string_view command, Json args, std::shared_ptr<Call> call);

// invoke_handler, rejecting an unknown name with "Command <name> not found".
void dispatch(App& app, std::string_view command, Json args, std::shared_ptr<Call> call);

// Where a command's handler runs.
enum class Runs {
  Main,     // at once, on the calling thread (the main thread)
  Pool,     // a task on the worker pool
  Network,  // a task on the pool of whole requests to outside servers, which may wait long
  Thread,   // a thread of its own: streams that may last minutes
};

// "main", "pool", "network", "thread".
std::string_view runs_name(Runs runs);

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The 43 commands, in table order, with where each runs.
const std::vector<CommandInfo>& command_list();

// The 43 command names, in table order.
const std::vector<std::string_view>& command_names();

}  // namespace corvala
