// "os": the operating system's facts, as queries and as constants of the page.
#include <sys/utsname.h>

#include <cstdlib>

#include "shell/gui/plugins/plugins.h"

namespace corvala::shell {

namespace {

// Both fields stay empty when uname fails.
struct OsInfo {
  std::string arch;
  std::string version;
};

OsInfo os_info() {
  OsInfo info;
  struct utsname u {};
  if (uname(&u) == 0) {
    info.arch = u.machine;
    info.version = u.release;
  }
  // Two spellings of the same processors are brought to one name each; other names pass as uname
  // gives them.
  if (info.arch == "amd64") info.arch = "x86_64";
  if (info.arch == "arm64") info.arch = "aarch64";
  return info;
}

// The first variable that is set and not empty decides, with LC_ALL ahead of the others.
// "de_DE.UTF-8" is cut at the dot to "de_DE" and becomes "de-DE".
Json os_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    // The plain C locale names no language, so the answer is null at once, without a look at the
    // later variables.
    if (s == "C" || s == "POSIX") return nullptr;
    for (auto& c : s) {
      if (c == '_') c = '-';
    }
    return s;
  }
  return nullptr;
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  std::optional<Json> page_constants() const override {
    const OsInfo info = os_info();
    Json c = Json::object();
    c["eol"] = "\n";
    c["platform"] = "linux";
    c["family"] = "unix";
    c["os_type"] = "linux";
    c["arch"] = info.arch;
    c["exe_extension"] = "";
    c["version"] = info.version;
    return c;
  }
  bool handle(Shell&, std::string_view cmd, const Json&, const std::shared_ptr<Call>& call) override {
    // Queries and page constants come from the same table, so they agree. The value can be taken
    // unchecked because page_constants above returns one on every path.
    const Json c = *page_constants();
    if (cmd == "platform" || cmd == "family" || cmd == "os_type" || cmd == "arch" || cmd == "exe_extension" ||
        cmd == "version") {
      call->resolve(c[std::string(cmd)].dump());
    } else if (cmd == "locale") {
      call->resolve(os_locale().dump());
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace corvala::shell
