#include "utils/system_prompt.h"

namespace corvala {

// Placeholders until the sessions subsystem lands.
std::optional<std::string> load_model_system_prompt(db::Connection&, std::int64_t, const std::string&) {
  return std::nullopt;
}
std::optional<std::string> load_session_system_prompt(db::Connection&, std::int64_t) { return std::nullopt; }

}  // namespace corvala
