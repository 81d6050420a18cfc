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

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
// Owns one reference; a floating value must be sunk before it is handed over.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A source on the main context, removed by its owner.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // For a source whose callback is ending it by returning G_SOURCE_REMOVE.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace kivo_desktop::framework::gtk
