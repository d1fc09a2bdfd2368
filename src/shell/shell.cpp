#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include "app/dispatcher.h"
#include "shell/plugins/plugins.h"
#include "shell/protocol/assets.h"
#include "shell/protocol/bridge_protocol.h"
#include "shell/protocol/plugin_call.h"
#include "support/json/compact_json.h"

namespace quorvex::shell {

namespace {

// Answers one invocation through its script-message reply. The reply object
// is referenced until the answer is sent; an invocation never answered (the
// page reloaded, a handler forgot) is released on the main thread, where the
// page's bridge sees no reply text and leaves the promise pending. Either way
// the last owner of the reference is a task of the main queue, which the main
// thread runs and destroys.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(Shell& shell, WebKitScriptMessageReply* reply)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)) {}
  ~ReplyResponder() override {
    if (reply_) shell_.main_queue().post([reply = std::shared_ptr(std::move(reply_))] {});
  }
  void respond(bool ok, std::string json) override {
    if (!reply_) return;
    Shell* shell = &shell_;
    shell_.main_queue().post([shell, reply = std::shared_ptr(std::move(reply_)), ok, json = std::move(json)] {
      shell->reply(reply.get(), ok, json);
    });
  }

 private:
  Shell& shell_;
  ScriptReplyPtr reply_;
};

// A channel of the page that was loaded when it was bound.
class PageChannel final : public ChannelSender {
 public:
  PageChannel(Shell& shell, uint32_t id, uint64_t generation)
      : shell_(shell), id_(id), generation_(generation) {}
  bool send(std::string json) override {
    // The page that bound the channel is gone: its callback no longer exists.
    if (shell_.page_generation() != generation_) return false;
    Shell* shell = &shell_;
    uint32_t id = id_;
    uint64_t generation = generation_;
    shell_.main_queue().post([shell, id, generation, json = std::move(json)] {
      if (shell->page_generation() == generation) shell->deliver(id, json);
    });
    return true;
  }

 private:
  Shell& shell_;
  uint32_t id_;
  uint64_t generation_;
};

class PageBinding final : public PageLink {
 public:
  PageBinding(Shell& shell, uint64_t generation) : shell_(shell), generation_(generation) {}
  std::shared_ptr<ChannelSender> bind_channel(uint32_t channel_id) override {
    return std::make_shared<PageChannel>(shell_, channel_id, generation_);
  }

 private:
  Shell& shell_;
  uint64_t generation_;
};

}  // namespace

void answer(const PluginCall& call, const nlohmann::json& value) {
  call.responder->respond(true, compact_json(value));
}

void refuse(const PluginCall& call, std::string_view text) {
  call.responder->respond(false, json_string(text));
}

Shell::Shell(AppContext context, std::string invoke_key, AppState& state)
    : context_(context), invoke_key_(std::move(invoke_key)), state_(state) {}

void Shell::run() {
  g_idle_add_full(G_PRIORITY_HIGH, &Shell::first_turn, this, nullptr);
  gtk_main();
  std::exit(0);
}

gboolean Shell::first_turn(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->create_window();
  return G_SOURCE_REMOVE;
}

void Shell::exit_app() {
  // Running tasks are not awaited; nothing is flushed or saved.
  std::fflush(stdout);
  std::_Exit(0);
}

bool Shell::own_page() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  std::string_view u = uri ? uri : "";
  return u.starts_with(std::string(kPageOrigin) + "/");
}

int Shell::menu_bar_height() const {
  if (!menu_bar_) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return natural;
}

std::shared_ptr<PageLink> Shell::page_link() {
  return std::make_shared<PageBinding>(*this, page_generation());
}

void Shell::reply(WebKitScriptMessageReply* reply, bool ok, std::string_view json) {
  // The envelope goes back as the reply's message text, never as a value:
  // WebKit reads a reply value with the one JavaScript context it keeps for
  // script messages, which it drops after ten idle seconds and makes anew.
  // A value made in any other context (an earlier one of its own, or ours)
  // is read across two engines, whose string tables it then corrupts (a
  // crash later, anywhere). A text needs no context; the bridge script takes
  // it from the rejection it arrives as. (WebKit drops a text that is not
  // UTF-8; compact JSON always is.)
  std::string text = reply_envelope(ok, json);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void Shell::deliver(uint32_t id, std::string_view json) {
  std::string script = callback_script(id, json);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::emit(std::string_view event, std::string_view payload_json) {
  for (const auto& target : events_.targets(event))
    deliver(target.handler, EventHub::event_message(event, payload_json, target.listener));
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  static_cast<Shell*>(self)->on_message(value, reply);
  return TRUE;
}

void Shell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    std::fprintf(stderr, "quorvex: dropped a page message that is not an invocation\n");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto parsed = parse_page_message(text.get(), invoke_key_);
  if (!parsed) {
    std::fprintf(stderr, "quorvex: dropped an invocation: %s\n", parsed.error().text().c_str());
    return;
  }
  auto responder = std::make_shared<ReplyResponder>(*this, reply);
  const std::string& command = parsed->command;
  if (auto plugin = parse_plugin_name(command)) {
    PluginCall call{plugin->module, plugin->command, std::move(parsed->args), responder};
    if (!call.args.is_object()) call.args = nlohmann::json::object();
    switch (judge_plugin_call(command, *plugin, *context_.grants, context_.window.label, own_page(),
                              kAutomationBuild)) {
      case PluginVerdict::Run: return route_plugin(std::move(call));
      case PluginVerdict::RunAutomation: return route_automation(*this, std::move(call));
      case PluginVerdict::Refuse: return refuse(call, not_allowed_text(command));
      case PluginVerdict::Drop: return;
    }
    return;
  }
  dispatch_command(Invocation{command, std::move(parsed->args), responder, page_link()}, state_);
}

void Shell::route_plugin(PluginCall call) {
  static constexpr std::pair<std::string_view, PluginHandler> modules[] = {
      {"opener", plugins::opener},   {"dialog", plugins::dialog},   {"fs", plugins::fs},
      {"window", plugins::window},   {"event", plugins::event},     {"app", plugins::app},
      {"webview", plugins::webview}, {"secrets", plugins::secrets},
  };
  for (auto [name, handler] : modules)
    if (name == call.module) return handler(*this, std::move(call));
  plugins::unsupported(call);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our own page's origin is served.
  if (!std::string_view(uri ? uri : "").starts_with(std::string(kPageOrigin) + "/")) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const embedded::Asset* asset = find_asset(shell->context_.assets, path && *path ? path : "/");
  auto bytes = asset ? decompress_asset(*asset) : std::nullopt;
  if (!bytes) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page embedded"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      owned->data(), static_cast<gssize>(owned->size()), [](gpointer) {}));
  g_object_set_data_full(G_OBJECT(stream.get()), "bytes", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
  std::string type(content_type_for(asset->key));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The web view never leaves the page (a dropped file, a stray link).
  if (!std::string_view(uri ? uri : "").starts_with(std::string(kPageOrigin) + "/")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event == WEBKIT_LOAD_FINISHED && !shell->revealed_)
    g_timeout_add(kRevealAfterLoadMs, &Shell::reveal_fallback, shell);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new page has none of the old page's callbacks.
  shell->page_generation_.fetch_add(1, std::memory_order_acq_rel);
  shell->events_.clear();
}

}  // namespace quorvex::shell
