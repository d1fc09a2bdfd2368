// Owners for GLib and WebKit handles: each unreffed or freed when its owner goes.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quorvex::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// WebKit's reference-counted boxed types, each released by its own function.
template <class T, void (*Release)(T*)>
struct BoxedUnref {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};
template <class T, void (*Release)(T*)>
using BoxedPtr = std::unique_ptr<T, BoxedUnref<T, Release>>;
using ScriptReplyPtr = BoxedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptPtr = BoxedPtr<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = BoxedPtr<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace quorvex::shell
