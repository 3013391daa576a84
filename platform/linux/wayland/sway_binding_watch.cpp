#include "platform/linux/wayland/sway_binding_watch.h"

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/diag.h"
#include "common/timeline.h"
#include "platform/linux/logic/compositor_binding.h"

namespace vl::wayland {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kSubscribe = 2;
constexpr uint32_t kBindingEvent = 0x80000005;
constexpr uint32_t kMaxPayload = 1 << 20;

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool send_message(int fd, uint32_t type, const std::string& payload) {
  std::string m(kMagic, sizeof kMagic);
  const auto length = static_cast<uint32_t>(payload.size());
  m.append(reinterpret_cast<const char*>(&length), 4);
  m.append(reinterpret_cast<const char*>(&type), 4);
  m += payload;
  return write_all(fd, m.data(), m.size());
}

bool read_message(int fd, uint32_t& type, std::string& payload) {
  char header[14];
  if (!read_all(fd, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  uint32_t length = 0;
  std::memcpy(&length, header + 6, 4);
  std::memcpy(&type, header + 10, 4);
  if (length > kMaxPayload) return false;
  payload.assign(length, '\0');
  return read_all(fd, payload.data(), length);
}

bool is_enhance_run(const std::string& payload) {
  const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
  if (!event.is_object()) return false;
  const auto change = event.find("change");
  if (change == event.end() || !change->is_string() || change->get_ref<const std::string&>() != "run") return false;
  const auto binding = event.find("binding");
  if (binding == event.end() || !binding->is_object()) return false;
  const auto command = binding->find("command");
  return command != binding->end() && command->is_string() && runs_enhance(command->get<std::string>());
}

bool subscription_accepted(const std::string& reply) {
  const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  if (!answer.is_object()) return false;
  const auto success = answer.find("success");
  return success != answer.end() && success->is_boolean() && success->get<bool>();
}

class Watch final : public SwayBindingWatch {
public:
  Watch(int fd, std::function<void()> on_enhance) : fd_(fd), thread_([this, f = std::move(on_enhance)] { loop(f); }) {}
  ~Watch() override {
    ::shutdown(fd_, SHUT_RDWR); // ends the blocked read
    thread_.join();
    ::close(fd_);
  }

private:
  void loop(const std::function<void()>& on_enhance) {
    uint32_t type = 0;
    std::string payload;
    while (read_message(fd_, type, payload)) {
      if (type == kBindingEvent && is_enhance_run(payload)) {
        timeline_mark("press: the compositor's binding event");
        on_enhance();
      }
    }
  }

  int fd_;
  std::thread thread_;
};

int connect_to(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // The subscription's answer comes at once; never let a wrong peer hold the start.
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

} // namespace

std::unique_ptr<SwayBindingWatch> SwayBindingWatch::start(const std::string& socket, std::function<void()> on_enhance) {
  const int fd = connect_to(socket);
  if (fd < 0) return nullptr;
  uint32_t type = 0;
  std::string reply;
  const bool subscribed = send_message(fd, kSubscribe, R"(["binding"])") && read_message(fd, type, reply) &&
                          type == kSubscribe && subscription_accepted(reply);
  if (!subscribed) {
    ::close(fd);
    return nullptr;
  }
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return std::make_unique<Watch>(fd, std::move(on_enhance));
}

} // namespace vl::wayland
