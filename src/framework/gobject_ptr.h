#pragma once

// Owning handles for GLib and GObject values.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace qv::fw {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to an object someone else owns.
template <class T>
GObjectPtr<T> ref_object(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Collects a GError written through a GError** out-parameter.
class GErrorOut {
 public:
  GError** out() { return &error_; }
  ~GErrorOut() {
    if (error_) g_error_free(error_);
  }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

struct GStrvDeleter {
  void operator()(char** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

}  // namespace qv::fw
