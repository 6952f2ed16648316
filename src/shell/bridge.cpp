/*
 * Checks and decodes what a page posts, then hands each call to the router. decode_message reports
 * a refusal by throwing BridgeRefusal, while route_call turns refusals and plug-in exceptions into
 * a rejection of the call itself. Both use the same refusal type, so its text is what a rejected
 * call carries.
 */
#include "shell/bridge.h"

#include "errors/error.h"
#include "shell/permissions.h"

namespace corvala::shell {

namespace {

constexpr const char* kNotAppPage = "calls are accepted only from the app's own page";

}  // namespace

PageMessage decode_message(const char* page_uri, const char* text, std::string_view token) {
  using Kind = BridgeRefusal::Kind;
  if (!page_uri || !is_app_origin_uri(page_uri)) throw BridgeRefusal(Kind::NotAppPage, kNotAppPage);
  if (!text) throw BridgeRefusal(Kind::NotText, "a message must be a JSON text");
  Json msg;
  try {
    msg = parse_strict(text);
  } catch (const std::exception&) {
    // The bootstrap writes the message itself: only the page's arguments can make it unreadable.
    throw BridgeRefusal(Kind::Unreadable,
                        "the call's `args` cannot be read: nested over 512 levels deep, or a broken Unicode escape");
  }
  if (!msg.is_object()) throw BridgeRefusal(Kind::NotAppPage, kNotAppPage);
  const auto t = msg.find("token");
  // The type test must precede get_ref, which needs a string. A missing or wrong token gets the
  // same refusal as a wrong origin.
  if (t == msg.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    throw BridgeRefusal(Kind::NotAppPage, kNotAppPage);
  }
  const auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) throw BridgeRefusal(Kind::NoCommand, "a message needs a command name");
  PageMessage out;
  out.cmd = cmd->get<std::string>();
  const auto args = msg.find("args");
  // Only missing or null args become an empty object; an array or other value passes through as it
  // is.
  out.args = args == msg.end() || args->is_null() ? Json::object() : std::move(*args);
  const auto take = msg.find("take");
  // Only a JSON true counts; 1 or "true" leaves it false.
  out.can_take = take != msg.end() && *take == true;
  return out;
}

void route_call(Router& router, const std::string& cmd, const Json& args, const std::shared_ptr<Call>& call) {
  using Kind = BridgeRefusal::Kind;
  const auto reject = [&](const BridgeRefusal& r) { call->reject(Json(r.text()).dump()); };
  if (!is_plugin_command(cmd)) {
    if (!router.command(cmd, args, call)) reject(BridgeRefusal(Kind::UnknownCommand, command_not_found(cmd)));
    return;
  }
  // Tested before the router is asked, so a refused command never reaches its plug-in.
  if (auto refusal = refuse_plugin_command(cmd)) {
    reject(BridgeRefusal(Kind::NotAllowed, *refusal));
    return;
  }
  // "plugin:a|b" leaves "a|b", which splits at the bar into plug-in "a" and name "b".
  const std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  try {
    // Handlers are tried in order, so Error stands first to keep its own JSON form.
    if (router.plugin(rest.substr(0, bar), rest.substr(bar + 1), args, call)) return;
  } catch (const Error& e) {
    call->reject(error_to_json(e));
    return;
  } catch (const std::exception& e) {
    call->reject(Json(e.what()).dump());
    return;
  }
  reject(BridgeRefusal(Kind::UnknownCommand, command_not_found(cmd)));
}

}  // namespace corvala::shell
