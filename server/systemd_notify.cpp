/*
 * Sends one datagram holding `state` to the Unix socket named by NOTIFY_SOCKET, using a socket
 * opened and closed within the call. A leading '@' names an abstract socket. Returns true only
 * when the whole string went out.
 */
#include "server/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vl::server {

bool notify_systemd(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path, len);
  // The leading NUL marks the abstract namespace; the rest of the name is used as given.
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0'; // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The length counts only the path's bytes, with no trailing NUL, so an abstract name is matched
  // exactly.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  const bool sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), size) ==
                    static_cast<ssize_t>(state.size());
  ::close(fd);
  return sent;
}

} // namespace vl::server
