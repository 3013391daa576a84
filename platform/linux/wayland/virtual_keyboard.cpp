#include "platform/linux/wayland/virtual_keyboard.h"

#include "platform/linux/logic/key_names.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "common/diag.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace vl::wayland {
namespace {

// The keymap the seat's own keyboard carries (the user's layout), when it has one.
struct SeatKeymap {
  bool keyboard = false;
  std::string text;

  static void capabilities(void* data, wl_seat*, uint32_t caps) {
    static_cast<SeatKeymap*>(data)->keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  }
  static void name(void*, wl_seat*, const char*) {}
  static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        static_cast<SeatKeymap*>(data)->text.assign(static_cast<const char*>(map),
                                                    strnlen(static_cast<const char*>(map), size));
        munmap(map, size);
      }
    }
    close(fd);
  }
  static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void repeat_info(void*, wl_keyboard*, int32_t, int32_t) {}
};

const wl_seat_listener kSeatListener{SeatKeymap::capabilities, SeatKeymap::name};
const wl_keyboard_listener kKeyboardListener{SeatKeymap::keymap, SeatKeymap::enter,     SeatKeymap::leave,
                                             SeatKeymap::key,    SeatKeymap::modifiers, SeatKeymap::repeat_info};

std::string seat_keymap(Connection& c) {
  // The seat keeps its listener for life (capabilities change when keyboards come and go).
  static SeatKeymap found;
  wl_seat_add_listener(c.seat(), &kSeatListener, &found);
  c.roundtrip();
  if (!found.keyboard) return {};
  wl_keyboard* kb = wl_seat_get_keyboard(c.seat());
  wl_keyboard_add_listener(kb, &kKeyboardListener, &found);
  c.roundtrip();
  wl_keyboard_release(kb);
  return found.text;
}

// The keymap handed to the compositor lives in a sealed memory file.
int keymap_fd(const std::string& text) {
  int fd = memfd_create("veltrik-keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const size_t size = text.size() + 1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  return fd;
}

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(Connection& connection) {
  auto* manager =
      static_cast<zwp_virtual_keyboard_manager_v1*>(connection.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  if (!manager || !connection.seat()) return nullptr;
  std::unique_ptr<VirtualKeyboard> vk(new VirtualKeyboard());
  vk->connection_ = &connection;
  vk->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!vk->context_) return nullptr;
  const std::string from_seat = seat_keymap(connection);
  if (!from_seat.empty())
    vk->keymap_ = xkb_keymap_new_from_string(vk->context_, from_seat.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
  // No keyboard on the seat: the layout the environment names (XKB_DEFAULT_*), else "us".
  if (!vk->keymap_) vk->keymap_ = xkb_keymap_new_from_names(vk->context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!vk->keymap_) return nullptr;
  vk->state_ = xkb_state_new(vk->keymap_);
  char* text = xkb_keymap_get_as_string(vk->keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  const int fd = text ? keymap_fd(text) : -1;
  const size_t size = text ? std::strlen(text) + 1 : 0;
  free(text);
  if (fd < 0) return nullptr;
  vk->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection.seat());
  zwp_virtual_keyboard_v1_keymap(vk->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  close(fd);
  connection.roundtrip();
  return vk;
}

VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

bool VirtualKeyboard::find(uint32_t keysym, uint32_t& key, uint32_t& layout) const {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_), max = xkb_keymap_max_keycode(keymap_);
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
  // The first layout that has the key on its base level wins; the keys are named unshifted.
  for (xkb_layout_index_t l = 0; l < layouts; ++l) {
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, l, 0, &syms);
      for (int i = 0; i < n; ++i) {
        if (syms[i] == keysym) {
          key = kc - 8; // evdev numbering
          layout = l;
          return true;
        }
      }
    }
  }
  return false;
}

void VirtualKeyboard::send_modifiers(uint32_t layout) {
  const auto mask = [&](xkb_state_component c) { return xkb_state_serialize_mods(state_, c); };
  zwp_virtual_keyboard_v1_modifiers(keyboard_, mask(XKB_STATE_MODS_DEPRESSED), mask(XKB_STATE_MODS_LATCHED),
                                    mask(XKB_STATE_MODS_LOCKED), layout);
}

Status VirtualKeyboard::key(uint32_t key, uint32_t layout, bool press) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lifting a key this keyboard does not hold changes nothing the seat sees (its modifiers
  // are this keyboard's own), yet costs the compositor and the client a round of events.
  if (!press && !down_.erase(key)) return {};
  if (press) down_.insert(key);
  // The layout is set before the key, so a key of a second layout types its own symbol.
  send_modifiers(layout);
  zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), key,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(state_, key + 8, press ? XKB_KEY_DOWN : XKB_KEY_UP);
  // Clients take the modifier state from this event, not from the keys.
  send_modifiers(layout);
  connection_->flush();
  return {};
}

namespace {

uint32_t modifier_keysym(ModifierKey m) {
  switch (m) {
  case ModifierKey::Shift: return XKB_KEY_Shift_L;
  case ModifierKey::Control: return XKB_KEY_Control_L;
  case ModifierKey::Alt: return XKB_KEY_Alt_L;
  case ModifierKey::Super: return XKB_KEY_Super_L;
  case ModifierKey::ShiftR: return XKB_KEY_Shift_R;
  case ModifierKey::ControlR: return XKB_KEY_Control_R;
  case ModifierKey::AltR: return XKB_KEY_Alt_R;
  case ModifierKey::SuperR: return XKB_KEY_Super_R;
  case ModifierKey::Level3: return XKB_KEY_ISO_Level3_Shift;
  }
  return XKB_KEY_NoSymbol;
}

class VirtualKeyInjector final : public KeyInjector {
public:
  explicit VirtualKeyInjector(std::shared_ptr<VirtualKeyboard> kb) : kb_(std::move(kb)) {}
  ~VirtualKeyInjector() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (void)kb_->key(it->first, it->second, false);
  }
  VirtualKeyInjector(const VirtualKeyInjector&) = delete;
  VirtualKeyInjector& operator=(const VirtualKeyInjector&) = delete;

  Status modifier(ModifierKey key, bool press) override { return send(modifier_keysym(key), press, "modifier"); }
  Status character(char32_t ch, bool press) override {
    return send(xkb_utf32_to_keysym(static_cast<uint32_t>(ch)), press, "character");
  }
  Status named_key(const std::string& name, bool press) override {
    return send(xkb_keysym_from_name(keysym_name_of(name).c_str(), XKB_KEYSYM_NO_FLAGS), press, "key \"" + name + "\"");
  }

private:
  Status send(uint32_t keysym, bool press, const std::string& what) {
    uint32_t key = 0, layout = 0;
    if (keysym == XKB_KEY_NoSymbol || !kb_->find(keysym, key, layout))
      return Error("the keyboard layout has no key for this " + what);
    const std::pair<uint32_t, uint32_t> k{key, layout};
    auto it = std::find(held_.begin(), held_.end(), k);
    if (press && it == held_.end()) held_.push_back(k);
    if (!press && it != held_.end()) held_.erase(it);
    return kb_->key(key, layout, press);
  }

  std::shared_ptr<VirtualKeyboard> kb_;
  std::vector<std::pair<uint32_t, uint32_t>> held_;
};

} // namespace

std::unique_ptr<KeyInjector> VirtualKeyInjectorFactory::create() {
  return std::make_unique<VirtualKeyInjector>(keyboard_);
}

} // namespace vl::wayland
