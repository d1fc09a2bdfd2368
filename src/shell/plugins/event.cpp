// Native events for the page: listen, unlisten, emit (to every listener).
#include "shell/plugins/plugins.h"

namespace quorvex::shell::plugins {

void event(Shell& shell, PluginCall call) {
  auto name = text_arg(call, "event");
  // Each command here, even one that ends up unsupported, must first name a valid event, so a bad
  // name is refused before the command is looked at.
  if (!name || !valid_event_name(*name))
    return refuse(call, "invalid args `event` for command `" + call.command +
                            "`: event names use letters, digits and - / : _");
  if (call.command == "listen") {
    auto handler = call.args.find("handler");
    if (handler == call.args.end() || !handler->is_number_unsigned())
      return refuse(call, "invalid args `handler` for command `listen`: expected a callback number");
    // The page gets back whatever listen returns, and later passes a listener number as eventId to
    // unlisten.
    return answer(call, shell.events().listen(*name, handler->get<uint32_t>()));
  }
  if (call.command == "unlisten") {
    auto id = call.args.find("eventId");
    if (id == call.args.end() || !id->is_number_unsigned())
      return refuse(call, "invalid args `eventId` for command `unlisten`: expected a listener number");
    shell.events().unlisten(*name, id->get<uint32_t>());
    return answer(call, nullptr);
  }
  if (call.command == "emit" || call.command == "emit_to") {
    auto payload = call.args.find("payload");
    // A missing payload is sent as JSON null; a present one is serialised again with dump.
    std::string json = payload == call.args.end() ? "null" : payload->dump();
    // Answer first, so the emitter's promise settles before its own listeners run.
    answer(call, nullptr);
    // The task copies the name and JSON because the locals end when this function returns; emit_to
    // reads no target, so it also reaches every listener.
    Shell* s = &shell;
    shell.main_queue().post([s, event = *name, json] { s->emit(event, json); });
    return;
  }
  unsupported(call);
}

void app(Shell& shell, PluginCall call) {
  const Identity& id = shell.context().identity;
  if (call.command == "name") return answer(call, std::string(id.product_name));
  if (call.command == "version") return answer(call, std::string(id.version));
  if (call.command == "identifier") return answer(call, std::string(id.identifier));
  // shell_version answers with the application's own version, the same value as version.
  if (call.command == "shell_version") return answer(call, std::string(id.version));
  unsupported(call);
}

void webview(Shell& shell, PluginCall call) {
  if (call.command == "internal_toggle_devtools") {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(shell.view());
    // The inspector has a web view only while it is open, so that decides between close and show.
    webkit_web_inspector_get_web_view(inspector) ? webkit_web_inspector_close(inspector)
                                                 : webkit_web_inspector_show(inspector);
    return answer(call, nullptr);
  }
  unsupported(call);
}

}  // namespace quorvex::shell::plugins
