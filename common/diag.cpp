#include "common/diag.h"

#include <mutex>
#include <string>
#include <unistd.h>

#include "common/ports.h"
#include <thread>

namespace vl {

void diag(std::string_view line) {
  static std::mutex m;
  // A diagnostic keeps the start of a huge text (a whole error page), not all of it.
  constexpr size_t kMaxLine = 8192;
  std::string buf(line.substr(0, kMaxLine));
  if (line.size() > kMaxLine) buf += "… (" + std::to_string(line.size() - kMaxLine) + " more bytes)";
  buf += '\n';
  std::lock_guard lock(m);
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void SystemClock::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

} // namespace vl
