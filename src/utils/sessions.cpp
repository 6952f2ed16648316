#include "utils/sessions.h"

#include "errors/error.h"

namespace corvala {

// Placeholders until the sessions subsystem lands.
SessionMode session_mode_from_json(const Json& v) {
  if (!v.is_string()) throw JsonError(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>() == "h2h" ? SessionMode::H2h : SessionMode::Normal;
}
const char* session_mode_text(SessionMode m) { return m == SessionMode::H2h ? "h2h" : "normal"; }
OJson Session::to_json() const { return OJson::object(); }
std::optional<Session> load_session(db::Connection&, std::int64_t, std::int64_t) { return std::nullopt; }
std::optional<Session> load_session(db::Pool&, std::int64_t, std::int64_t) { return std::nullopt; }

}  // namespace corvala
