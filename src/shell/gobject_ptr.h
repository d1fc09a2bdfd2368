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
template <class T>
using GFreePtr = std::unique_ptr<T, GFree>;
using GCharPtr = GFreePtr<gchar>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Boxed types (WebKit's reference-counted ones, GDK's events), each released
// by its own function.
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
using GdkEventPtr = BoxedPtr<GdkEvent, gdk_event_free>;

}  // namespace quorvex::shell
