// The credential facility: the GitHub token and the AI API key in the
// desktop's Secret Service (libsecret). Values pass straight between the
// store and the page; nothing is written to a file or to standard error.
// A desktop without a reachable Secret Service has no store at all: every
// operation then fails with one Chinese text that says so (the page reads
// that as "nothing stored"), and no secret is kept anywhere else.
#include <libsecret/secret.h>

#include <memory>

#include "shell/plugins/plugins.h"

namespace quorvex::shell::plugins {

namespace {

// Service and account names under which the two secrets are filed.
const SecretSchema* schema() {
  static const SecretSchema s = {"dev.quorvex.notes.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SecretSchemaAttributeType(0)}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}
constexpr const char* kService = "quorvex";

const char* label_for(const std::string& name) {
  if (name == "github-token") return "Quorvex GitHub access token";
  if (name == "ai-api-key") return "Quorvex AI API key";
  return nullptr;
}

struct Pending {
  PluginCall call;
};

// A password as libsecret hands it over: wiped and freed by its own function.
struct SecretPasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretPasswordPtr = std::unique_ptr<gchar, SecretPasswordFree>;

// The bus has no Secret Service, or there is no session bus to ask: D-Bus
// and connection errors, as opposed to the store's own (locked, refused).
bool service_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) return true;
  return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

void finish(GAsyncResult* result, gpointer data, void (*complete)(Pending&, GAsyncResult*, GError**)) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  complete(*pending, result, &raw);
  GErrorPtr error(raw);
  if (!error) return;
  if (service_unreachable(error.get())) return refuse(pending->call, kSecretStoreUnavailable);
  refuse(pending->call, std::string("credential store: ") + error->message);
}

void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
  finish(result, data, [](Pending& p, GAsyncResult* r, GError** e) {
    SecretPasswordPtr value(secret_password_lookup_finish(r, e));
    if (*e) return;
    answer(p.call, value ? nlohmann::json(std::string(value.get())) : nlohmann::json(nullptr));
  });
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  finish(result, data, [](Pending& p, GAsyncResult* r, GError** e) {
    if (secret_password_store_finish(r, e)) answer(p.call, nullptr);
  });
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  finish(result, data, [](Pending& p, GAsyncResult* r, GError** e) {
    secret_password_clear_finish(r, e);  // false with no error: nothing was stored
    // Without a store nothing can be stored either: the entry is gone.
    if (*e && service_unreachable(*e)) g_clear_error(e);
    if (!*e) answer(p.call, nullptr);
  });
}

}  // namespace

void warm_secrets() {
  // Connecting (and starting the service, where the bus starts it on demand)
  // takes a while; begun now, it runs while the page loads instead of after
  // the page's first read.
  secret_service_get(
      SECRET_SERVICE_OPEN_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // libsecret keeps the shared instance; this reference is ours to drop.
        GObjectPtr<SecretService> service(secret_service_get_finish(result, &error));
        GErrorPtr failure(error);
      },
      nullptr);
}

void secrets(Shell&, PluginCall call) {
  auto name = text_arg(call, "name");
  if (!name || !label_for(*name))
    return refuse(
        call, "invalid args `name` for command `" + call.command + "`: expected github-token or ai-api-key");
  std::string account = *name;
  if (call.command == "get") {
    secret_password_lookup(schema(), nullptr, on_lookup, new Pending{std::move(call)}, "service", kService,
                           "account", account.c_str(), nullptr);
    return;
  }
  if (call.command == "set") {
    auto value = text_arg(call, "value");
    if (!value) return refuse(call, "invalid args `value` for command `set`: expected a string");
    if (!value->empty()) {
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label_for(account), value->c_str(), nullptr,
                            on_store, new Pending{std::move(call)}, "service", kService, "account",
                            account.c_str(), nullptr);
      return;
    }
    // An empty value is never stored: it removes the entry.
  } else if (call.command != "delete") {
    return unsupported(call);
  }
  secret_password_clear(schema(), nullptr, on_clear, new Pending{std::move(call)}, "service", kService,
                        "account", account.c_str(), nullptr);
}

}  // namespace quorvex::shell::plugins
