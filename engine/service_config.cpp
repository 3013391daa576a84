#include "engine/service_config.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/diag.h"
#include "engine/endpoints.h"

namespace vl {

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A settings file is a few lines; anything far larger is not one.
Result<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return Error(std::strerror(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 64 * 1024) {
      ::close(fd);
      return Error("larger than 64 KiB");
    }
  }
  ::close(fd);
  return out;
}

} // namespace

Result<ServiceConfig> parse_service_config(std::string_view text) {
  ServiceConfig cfg;
  size_t line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto where = "line " + std::to_string(line_no);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return Error(where + ": expected \"name = value\"");
    const std::string name(trim(line.substr(0, eq)));
    const std::string value(trim(line.substr(eq + 1)));
    if (value.empty()) return Error(where + ": " + name + " has no value");
    if (name == "url") {
      if (auto s = check_endpoint(value); !s) return Error(where + ": url: " + s.error().message());
      if (!valid_header_value(value)) return Error(where + ": url holds control characters");
      cfg.url = value;
    } else if (name == "token") {
      if (!valid_header_value(value)) return Error(where + ": token holds control characters");
      cfg.token = value;
    } else {
      return Error(where + ": unknown setting \"" + name + "\"");
    }
  }
  return cfg;
}

std::optional<ServiceConfig> load_service_config(const std::optional<std::string>& user_dir,
                                                 const std::string& system_dir) {
  std::string path;
  for (const auto& dir : {user_dir.value_or(""), system_dir}) {
    if (dir.empty()) continue;
    const std::string p = dir + "/" + kServiceConfName;
    // A file that exists but cannot be opened must still be reported, so ask by access().
    if (::access(p.c_str(), F_OK) == 0) {
      path = p;
      break;
    }
  }
  if (path.empty()) return std::nullopt;
  auto text = read_small_file(path);
  if (!text) {
    diag("[service] cannot read " + path + ": " + text.error().message() + "; using the built-in service URL");
    return std::nullopt;
  }
  auto cfg = parse_service_config(*text);
  if (!cfg) {
    diag("[service] cannot parse " + path + ": " + cfg.error().message() + "; using the built-in service URL");
    return std::nullopt;
  }
  return *cfg;
}

} // namespace vl
