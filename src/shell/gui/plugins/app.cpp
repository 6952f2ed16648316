// "app": the package's name, version and identifier, and the web view's own version.
#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

class AppPart final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  // Compares cmd with the known names and settles the call at once. For any other name it returns
  // false with the call untouched, so a new command needs its own branch before the last else.
  bool handle(Shell& shell, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    const auto& ctx = shell.context();
    if (cmd == "name") {
      call->resolve(json_text(ctx.package.name));
    } else if (cmd == "version") {
      call->resolve(json_text(ctx.package.version));
    } else if (cmd == "identifier") {
      call->resolve(json_text(ctx.identifier));
    } else if (cmd == "shell_version") {
      // Asks the loaded library, not the build's headers; 2, 44 and 1 become "2.44.1".
      call->resolve(json_text(std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." +
                              std::to_string(webkit_get_micro_version())));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> app_part() { return std::make_unique<AppPart>(); }

}  // namespace corvala::shell
