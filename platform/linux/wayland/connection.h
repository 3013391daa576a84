#pragma once
// Our own connection to the Wayland compositor, apart from GTK's: its events are read and
// handled on a thread of its own, so a clipboard transfer never waits on the UI thread and
// the UI thread never waits on the compositor.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace vl::wayland {

struct Global {
  uint32_t name = 0;
  std::string interface;
  uint32_t version = 0;
};

class Connection {
public:
  // Null when no compositor answers. `hidden`: globals to act as if not advertised.
  static std::unique_ptr<Connection> open(std::set<std::string> hidden = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool offers(const std::string& interface) const;
  // The interface names advertised (less the hidden ones).
  std::set<std::string> advertised() const;
  // Binds the advertised global at min(its version, `max_version`); null when not offered.
  // Before start() only.
  void* bind(const wl_interface* interface, uint32_t max_version);
  uint32_t version_of(const std::string& interface) const;
  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  // One round trip on the calling thread, before start() only (for first events).
  void roundtrip();

  // Events from now on are handled on the connection's thread.
  void start();
  // Runs `task` on the connection's thread; waits for it when `wait`. Runs it in place when
  // called there.
  void run(std::function<void()> task, bool wait = true);
  // Sends what is queued; any thread.
  void flush();
  // Waits (at most `limit`) until the compositor has handled every request sent so far, and
  // the events it sent in reply have been handled. Not on the connection's thread.
  bool sync(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

private:
  Connection() = default;
  void loop();
  void drain_tasks();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  std::set<std::string> hidden_;
  std::thread thread_;
  std::thread::id thread_id_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;

public:
  struct Access;
};

} // namespace vl::wayland
