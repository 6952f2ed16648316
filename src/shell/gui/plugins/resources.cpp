// "resources": closing a handle the page holds.
#include "call/invocation.h"
#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Lets the page give up a resource number. The result of close_resource is not looked at, so
// closing an unknown or already closed number also resolves with null.
class ResourcesPart final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    if (cmd != "close") return false;
    shell.close_resource(Invocation(shell.app(), cmd, args, call).unsigned_integer("rid"));
    call->resolve("null");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> resources_part() { return std::make_unique<ResourcesPart>(); }

}  // namespace corvala::shell
