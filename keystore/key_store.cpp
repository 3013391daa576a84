#include "keystore/key_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"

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

std::optional<std::string> KeyStore::key_file_path() const {
  auto dir = config_();
  if (!dir) return std::nullopt;
  return *dir + "/" + kKeyFileName;
}

std::optional<std::string> KeyStore::read_key_file() const {
  auto path = key_file_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = ss.str();
  if (!utf8_valid(text)) return std::nullopt;
  auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Status KeyStore::write_key_file(const std::string& normalised) const {
  auto path = key_file_path();
  if (!path) return Error("config dir unavailable");
  const std::string dir = path->substr(0, path->find_last_of('/'));
  if (auto s = make_dirs(dir); !s) return s;
  // The folder may predate us, made by another writer under a permissive umask: a
  // folder others can write lets them swap the file, so it is made private here.
  if (::chmod(dir.c_str(), 0700) != 0) return Error(errno_text(errno));

  // Temporary file created private from the start, then renamed over the target: the key
  // is never readable by others, and a link at the target is replaced, not followed.
  std::string tmp = dir + "/.anthropic.key.XXXXXX";
  const int fd = ::mkstemp(tmp.data()); // mode 0600
  if (fd < 0) return Error(errno_text(errno));
  const char* p = normalised.data();
  size_t left = normalised.size();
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
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(errno_text(err));
  }
  return {};
}

void KeyStore::remove_key_file() const {
  if (auto path = key_file_path()) ::unlink(path->c_str());
}

Result<std::unique_ptr<CredentialEntry>> KeyStore::open_entry() const { return store_.open(kAppId, kKeyUser); }

std::optional<std::string> KeyStore::read_key() const {
  auto entry = open_entry();
  if (entry) {
    auto secret = (*entry)->get();
    if (secret) {
      diag_("[key] read: keyring HIT, len=" + std::to_string(secret->size()));
      return *secret;
    }
    diag_("[key] read: keyring MISS (" + secret.error().message() + ")");
  } else {
    diag_("[key] read: keyring OPEN_ERR (open keyring entry)");
  }
  auto path = key_file_path();
  auto key = read_key_file();
  if (!key) {
    diag_("[key] read: file MISS at " + debug_path(path ? &*path : nullptr));
    return std::nullopt;
  }
  diag_("[key] read: file HIT, len=" + std::to_string(key->size()));
  return key;
}

} // namespace vl
