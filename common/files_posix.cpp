#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/config.h"
#include "common/files.h"

namespace vl {

namespace {

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Creates every missing level with mode 0700.
Status make_dirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error(errno_text(ENOTDIR));
  }
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto s = make_dirs(dir.substr(0, slash)); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(errno_text(errno));
  return {};
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(errno_text(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Fills the open temporary file, flushes it and renames it over the target.
Status finish_replace(int fd, const std::string& tmp, const std::string& path, std::string_view contents) {
  Status st = write_all(fd, contents);
  if (st && ::fsync(fd) != 0) st = Error(errno_text(errno));
  if (::close(fd) != 0 && st) st = Error(errno_text(errno));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Error(errno_text(errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

std::string dir_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

Result<std::string> read_small_file(const std::string& path, size_t limit) {
  // A read names the reason alone: it is shown to the user as is.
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
    if (out.size() > limit) {
      ::close(fd);
      return Error("larger than " + std::to_string(limit / 1024) + " KiB");
    }
  }
  ::close(fd);
  return out;
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Status write_file_atomic(const std::string& path, std::string_view contents) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Error(errno_text(errno));
  return finish_replace(fd, tmp, path, contents);
}

Status write_private_file(const std::string& path, std::string_view contents) {
  const std::string dir = dir_of(path);
  if (auto s = make_dirs(dir); !s) return s;
  // The folder may predate us, made by another writer under a permissive umask: a
  // folder others can write lets them swap the file, so it is made private here.
  if (::chmod(dir.c_str(), 0700) != 0) return Error(errno_text(errno));
  std::string tmp = dir + "/." + path.substr(path.find_last_of('/') + 1) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data()); // mode 0600 from the start
  if (fd < 0) return Error(errno_text(errno));
  return finish_replace(fd, tmp, path, contents);
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error(errno_text(errno));
  return {};
}

std::optional<std::string> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid per the XDG rules and would land in the working directory.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kAppId;
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.config/" + kAppId;
  return std::nullopt;
}

Result<std::vector<std::string>> list_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return names;
    return Error(errno_text(errno)).wrap("open folder " + dir);
  }
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    // stat, not lstat: a link to a file is a file to the user.
    if (::stat(path_join(dir, e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string path_join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

} // namespace vl
