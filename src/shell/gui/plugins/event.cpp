// "event": the page's listeners of the event bus, and events the page emits (cancels).
#include <stdexcept>

#include "call/invocation.h"
#include "shell/gui/plugins/plugins.h"
#include "shell/permissions.h"

namespace corvala::shell {

namespace {

std::string event_arg(const Invocation& inv) {
  std::string event = inv.text("event");
  if (!valid_event_name(event)) throw std::runtime_error(std::string(kInvalidEventName));
  return event;
}

class EventPart final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(Shell& shell, std::string_view cmd, const Json& args, const std::shared_ptr<Call>& call) override {
    const Invocation inv(shell.app(), cmd, args, call);
    if (cmd == "listen") {
      const std::string event = event_arg(inv);
      const std::uint64_t handler = inv.unsigned_integer("handler");
      shell.add_page_listener(handler, event);
      call->resolve(Json(handler).dump());
    } else if (cmd == "unlisten") {
      inv.text("event");
      shell.remove_page_listener(inv.unsigned_integer("eventId"));
      call->resolve("null");
    } else if (cmd == "emit" || cmd == "emit_to") {
      const std::string event = event_arg(inv);
      const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      // The listeners of the back end (cancel events) and of the page all hear it.
      shell.app().events().emit(event, payload);
      call->resolve("null");
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> event_part() { return std::make_unique<EventPart>(); }

}  // namespace corvala::shell
