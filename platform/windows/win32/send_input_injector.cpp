#include "platform/windows/win32/send_input_injector.h"

#include <algorithm>
#include <cstdio>

namespace vl::win {
namespace {

std::string char_name(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return std::string("\"") + char(ch) + "\"";
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", unsigned(ch));
  return buf;
}

} // namespace

SendInputInjector::~SendInputInjector() {
  for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) queued_.push_back({*it, true});
  pressed_.clear();
  (void)flush();
}

Status SendInputInjector::key(const VirtualKey& k, bool press) {
  queued_.push_back({k, !press});
  if (press) {
    pressed_.push_back(k);
  } else {
    auto it = std::find(pressed_.begin(), pressed_.end(), k);
    if (it != pressed_.end()) pressed_.erase(it);
  }
  return {};
}

Status SendInputInjector::modifier(ModifierKey m, bool press) {
  const auto k = modifier_virtual_key(m);
  if (!k) return {}; // AltGr is right Alt here, released as such
  if (press) return key(*k, true);
  const bool ours = std::find(pressed_.begin(), pressed_.end(), *k) != pressed_.end();
  // A key-up for a key that is not down is itself input an application may act on.
  if (!ours && !(system_.is_down && system_.is_down(k->vk))) return {};
  if (m == ModifierKey::Super || m == ModifierKey::SuperR) {
    queued_.push_back({{kDummyKey, 0}, false});
    queued_.push_back({{kDummyKey, 0}, true});
  }
  return key(*k, false);
}

Status SendInputInjector::character(char32_t ch, bool press) {
  auto found = system_.key_for_char ? system_.key_for_char(ch) : std::nullopt;
  if (found && found->second == 0) return key({found->first, 0}, press);
  // Applications match their copy and paste keys by virtual key, which for a Latin letter is
  // the letter whatever the layout types there (a Cyrillic layout has no "c" at all).
  if (ch >= U'a' && ch <= U'z') return key({uint16_t(ch - U'a' + 'A'), 0}, press);
  return Error("no key types " + char_name(ch) + " on the current keyboard layout");
}

Status SendInputInjector::named_key(const std::string& name, bool press) {
  const auto k = virtual_key_of(name);
  if (!k) return Error("unknown key \"" + name + "\"");
  return key(*k, press);
}

Status SendInputInjector::flush() {
  if (queued_.empty()) return {};
  std::vector<KeyEvent> batch;
  batch.swap(queued_);
  if (!system_.send) return Error("no way to send keys");
  return system_.send(batch);
}

} // namespace vl::win
