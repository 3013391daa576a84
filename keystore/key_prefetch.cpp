#include "keystore/key_prefetch.h"

#include <utility>

namespace vl {

KeyPrefetch::KeyPrefetch(Read read, Clock& clock, std::chrono::milliseconds fresh)
    : read_(std::move(read)), clock_(clock), fresh_(fresh) {}

void KeyPrefetch::fetch() {
  auto key = read_();
  std::lock_guard l(m_);
  kept_ = std::move(key);
  kept_at_ = clock_.now();
}

std::optional<std::string> KeyPrefetch::read() {
  {
    std::lock_guard l(m_);
    if (kept_) {
      auto kept = std::move(*kept_);
      kept_.reset();
      if (clock_.now() - kept_at_ <= fresh_) return kept;
    }
  }
  return read_();
}

} // namespace vl
