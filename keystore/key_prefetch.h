#pragma once
// The key read ahead of the call that needs it: a hotkey run reads it during the pause it
// takes before the copy anyway, so the Secret Service round trip is not added to the run.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/ports.h"

namespace vl {

class KeyPrefetch {
public:
  using Read = std::function<std::optional<std::string>()>;
  // A value read earlier than `fresh` ago is not used: it may no longer be the stored key.
  KeyPrefetch(Read read, Clock& clock, std::chrono::milliseconds fresh = std::chrono::seconds(3));

  // Reads the key now and keeps it for the next `read`. Any thread.
  void fetch();
  // The kept key if still fresh (used once), else the stored key read now. Any thread.
  std::optional<std::string> read();

private:
  Read read_;
  Clock& clock_;
  std::chrono::milliseconds fresh_;
  std::mutex m_;
  std::optional<std::optional<std::string>> kept_; // outer: whether anything is kept
  std::chrono::steady_clock::time_point kept_at_{};
};

} // namespace vl
