#include "common/diag.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/ports.h"

namespace vl {

void diag(std::string_view line) {
  static std::mutex m;
  // A diagnostic keeps the start of a huge text (a whole error page), not all of it.
  constexpr size_t kMaxLine = 8192;
  std::string buf(line.substr(0, kMaxLine));
  if (line.size() > kMaxLine) buf += "… (" + std::to_string(line.size() - kMaxLine) + " more bytes)";
  buf += '\n';
  std::lock_guard lock(m);
  // One whole line at a time, never held in a buffer.
  std::fwrite(buf.data(), 1, buf.size(), stderr);
  std::fflush(stderr);
}

void SystemClock::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

} // namespace vl
