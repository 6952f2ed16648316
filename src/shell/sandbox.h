// Whether WebKit's web-process sandbox can run on this machine. WebKit starts the web process
// through bubblewrap and, for the buses it proxies, xdg-dbus-proxy; where bubblewrap cannot make
// its namespaces (containers without user namespaces, say) the web process would never start.
#pragma once

#include <optional>
#include <string>

namespace corvala::shell {

struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";  // the paths WebKit itself runs
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Nothing when the sandbox can run; else why not, in one sentence. Runs bubblewrap once with
// the namespaces the web process gets (a few milliseconds).
std::optional<std::string> sandbox_unavailable(const SandboxTools& tools = {});

}  // namespace corvala::shell
