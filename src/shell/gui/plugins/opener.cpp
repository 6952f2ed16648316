// "opener": URLs opened in the system's browser (or mail and phone programs), within its scope.
#include "base/text.h"
#include "call/invocation.h"
#include "shell/gui/page_scripts.h"
#include "shell/gui/plugins/plugins.h"
#include "shell/permissions.h"

namespace corvala::shell {

namespace {

// Adds the link script to the page and answers "open_url". The call stays open until the launch
// has ended, so the page learns of a failure.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script(Shell&) const override { return opener_link_script(); }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "open_url") return false;
    const std::string url = Invocation(shell.app(), cmd, args, call).text("url");
    // opener_target decides whether the address may be opened. What it gives back is launched, not
    // the page's own text.
    const auto target = opener_target(url);
    if (!target) {
      call->reject(json_text("Not allowed to open url " + excerpt(url)));
      return true;
    }
    // The callback runs after handle has returned, so it holds its own share of the call. An empty
    // error text means success.
    shell.open_url(*target, [call](std::string error) {
      if (error.empty()) {
        call->resolve("null");
      } else {
        call->reject(json_text(error));
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace corvala::shell
