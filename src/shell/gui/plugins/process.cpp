// "process": exit and restart.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Ends the process or replaces it with a fresh run of the same program; only a failed restart
// answers the call.
class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd == "exit") {
      int code = 0;
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
      // _exit skips destructors and exit handlers and does not flush stdio, so buffered output is
      // written first.
      std::fflush(nullptr);
      _exit(code);
    }
    if (cmd != "restart") return false;
    // execv wants a null-terminated pointer array. The strings stay the shell's own, so only
    // pointers are gathered.
    std::vector<char*> argv;
    for (const auto& a : shell.argv()) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    // Reached only when execv failed, since success does not return.
    call->reject(json_text(std::string("failed to restart: ") + std::strerror(errno)));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace corvala::shell
