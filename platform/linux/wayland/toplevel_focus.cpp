#include "platform/linux/wayland/toplevel_focus.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vl::wayland {
namespace {

using Handle = zwlr_foreign_toplevel_handle_v1;

struct Toplevel {
  uint64_t id = 0;
  std::string app_id, pending_app_id;
  bool activated = false, pending_activated = false;
};

class ToplevelFocus final : public FocusProbe {
public:
  ToplevelFocus(Connection& c, zwlr_foreign_toplevel_manager_v1* manager) {
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kManagerListener, this);
    c.roundtrip(); // the toplevels already open
    c.roundtrip(); // and their state
  }

  Result<FocusedWindow> focused() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, t] : toplevels_)
      if (t.activated) return FocusedWindow{t.id, t.app_id, t.app_id};
    return Error("no active window");
  }

private:
  // Events, on the connection's thread; the state is applied at each "done".
  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, Handle* handle) {
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->toplevels_[handle].id = ++self->next_id_;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, self);
  }
  static void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static void on_title(void*, Handle*, const char*) {}
  static void on_app_id(void* data, Handle* h, const char* app_id) {
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->toplevels_[h].pending_app_id = app_id;
  }
  static void on_output(void*, Handle*, wl_output*) {}
  static void on_state(void* data, Handle* h, wl_array* states) {
    bool activated = false;
    const auto* s = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
      if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->toplevels_[h].pending_activated = activated;
  }
  static void on_done(void* data, Handle* h) {
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Toplevel& t = self->toplevels_[h];
    t.app_id = t.pending_app_id;
    t.activated = t.pending_activated;
  }
  static void on_closed(void* data, Handle* h) {
    auto* self = static_cast<ToplevelFocus*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->toplevels_.erase(h);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
  }
  static void on_parent(void*, Handle*, Handle*) {}

  static inline const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel, on_finished};
  static inline const zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
      on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

  std::mutex mutex_;
  std::map<Handle*, Toplevel> toplevels_;
  uint64_t next_id_ = 0;
};

} // namespace

std::unique_ptr<FocusProbe> make_toplevel_focus(Connection& connection) {
  auto* manager =
      static_cast<zwlr_foreign_toplevel_manager_v1*>(connection.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!manager) return nullptr;
  return std::make_unique<ToplevelFocus>(connection, manager);
}

} // namespace vl::wayland
