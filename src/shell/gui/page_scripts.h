// The scripts the shell puts into the app's page at document start.
#pragma once

#include <string>

namespace corvala::shell {

// The page side of the bridge: defines `window.__CORVALA__`. `token` is the secret that this
// process's messages carry; `constants_json` the plug-ins' constants by plug-in name.
std::string bootstrap_script(const std::string& token, const std::string& constants_json);

// The opener's link-click script (relies on the bootstrap).
std::string opener_link_script();

}  // namespace corvala::shell
