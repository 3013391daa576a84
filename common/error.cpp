/*
 * Errors form chains: wrap makes a new error whose causes are the old message followed by the old
 * causes, and report renders that chain as one text.
 */
#include "common/error.h"

namespace vl {

Error Error::wrap(std::string outer) const {
  Error e(std::move(outer));
  e.causes_.reserve(causes_.size() + 1);
  e.causes_.push_back(message_);
  e.causes_.insert(e.causes_.end(), causes_.begin(), causes_.end());
  return e;
}

std::string Error::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  // A single cause is shown unnumbered; two or more get indices 0, 1, 2 … in nearest-first order.
  const bool numbered = causes_.size() >= 2;
  for (size_t i = 0; i < causes_.size(); ++i) {
    out += "\n    ";
    if (numbered) out += std::to_string(i) + ": ";
    out += causes_[i];
  }
  return out;
}

} // namespace vl
