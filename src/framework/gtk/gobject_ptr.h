#pragma once
// Owners for GLib/GObject handles.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace kivo_desktop::framework::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference.
template <class T>
GObjectPtr<T> ref(T* p) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(p)));
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace kivo_desktop::framework::gtk
