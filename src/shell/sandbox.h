// Whether WebKit's web-process sandbox can run on this machine. WebKit starts the web process
// through bubblewrap and, for the buses it proxies, xdg-dbus-proxy; where bubblewrap cannot make
// its namespaces (containers without user namespaces, say) the web process would never start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvala::shell {

struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";  // the paths WebKit itself runs
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Nothing when the sandbox can run; else why not, in one sentence. Runs bubblewrap once with
// the namespaces the web process gets (a few milliseconds).
std::optional<std::string> sandbox_unavailable(const SandboxTools& tools = {});

// The socket of a D-Bus address "unix:path=<socket>,…" when that socket is gone. WebKit hands the
// web process the accessibility bus that the display names; with the sandbox on, a bus whose
// socket is gone (its launcher's folder was removed) keeps the web process from starting at all.
std::optional<std::string> gone_bus_socket(std::string_view address);

}  // namespace corvala::shell
