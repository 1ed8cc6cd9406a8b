#pragma once
// Ownership of GLib and GObject resources: every GObject, GLib string, GError and signal
// connection the backend holds goes through one of these types.
#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

#include "platform/c_handle.hpp"

namespace platform::gtk {

using GObjectUnref = CDeleter<g_object_unref>;

// A reference to a GObject; adopts the reference it is given.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Adds a reference and adopts it (for objects borrowed from a call that returns "transfer none").
template <class T>
[[nodiscard]] GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

using GCharPtr = CHandle<gchar, g_free>;
using GErrorPtr = CHandle<GError, g_error_free>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;
using GVariantPtr = CHandle<GVariant, g_variant_unref>;

// One out-parameter GError, owned once the call returns.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  [[nodiscard]] bool failed() const { return error_ != nullptr; }
  [[nodiscard]] const char* message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "unknown error";
  }
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }

 private:
  GError* error_ = nullptr;
};

// A signal handler connected to an object this connection keeps alive; disconnected when the
// connection goes, so no callback can reach a freed receiver.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(retain(G_OBJECT(instance))), id_(id) {}
  SignalConnection(SignalConnection&&) noexcept = default;
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// A source of the main context (a timeout) the owner may drop: removed when the owner goes or
// resets it. GLib removes a source itself once its callback returns G_SOURCE_REMOVE, and a source
// may remove itself while it runs, so the source is looked up before it is removed: removing an id
// GLib no longer knows is an error.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }

  void reset() {
    if (GSource* source = live()) g_source_destroy(source);
    id_ = 0;
  }
  [[nodiscard]] bool pending() const { return live() != nullptr; }

 private:
  // The source while it is attached to the main context, else nullptr.
  [[nodiscard]] GSource* live() const {
    if (id_ == 0) return nullptr;
    GSource* source = g_main_context_find_source_by_id(nullptr, id_);
    return source != nullptr && !g_source_is_destroyed(source) ? source : nullptr;
  }

  guint id_ = 0;
};

// Connects a plain function; the one typed entry for signals in this backend.
template <class Fn>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal, Fn* callback,
                                              gpointer user_data) {
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback),
                                          user_data, nullptr, GConnectFlags{});
  return SignalConnection(instance, id);
}

// Connects a handler that owns `data` for as long as `instance` lives, with no disconnect: only
// for a handler whose receiver cannot outlive its instance (an item of a window's own menu, which
// dies with the window).
template <class Fn, class Data>
void connect_for_life(gpointer instance, const char* signal, Fn* callback, std::unique_ptr<Data> data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), data.release(),
                        [](gpointer p, GClosure*) { delete static_cast<Data*>(p); }, GConnectFlags{});
}

}  // namespace platform::gtk
