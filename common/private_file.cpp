#include "common/private_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vl {

namespace {

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Creates every missing level with mode 0700.
Status make_dirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error(errno_text(EEXIST));
  }
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto s = make_dirs(dir.substr(0, slash)); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(errno_text(errno));
  return {};
}

} // namespace

Status write_private_file(const std::string& path, std::string_view contents) {
  const std::string dir = path.substr(0, path.find_last_of('/'));
  if (auto s = make_dirs(dir); !s) return s;
  // The folder may predate us, made by another writer under a permissive umask: a
  // folder others can write lets them swap the file, so it is made private here.
  if (::chmod(dir.c_str(), 0700) != 0) return Error(errno_text(errno));

  // Temporary file created private from the start, then renamed over the target: the file
  // is never readable by others, and a link at the target is replaced, not followed.
  std::string tmp = dir + "/." + path.substr(path.find_last_of('/') + 1) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data()); // mode 0600
  if (fd < 0) return Error(errno_text(errno));
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error(errno_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(errno_text(err));
  }
  return {};
}

} // namespace vl
