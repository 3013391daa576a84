/*
 * Owns a Wayland client connection of its own. open connects, collects the advertised globals in
 * one round trip (skipping hidden names) and binds the seat. bind and roundtrip then run on the
 * caller's thread until start hands the display to a thread running loop. After that, other
 * threads reach Wayland objects only through run, which queues tasks under mutex_ and wakes the
 * loop through an eventfd, and through sync, which waits for a compositor sync callback. stopping_
 * ends the loop, and waiters are woken when it is set.
 */
#include "platform/linux/wayland/connection.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <wayland-client.h>

#include "common/diag.h"

namespace vl::wayland {

// Static callbacks that reach the private fields, wired to the registry listener.
struct Connection::Access {
  static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    // Hidden interfaces never enter globals_, so offers, version_of, advertised and bind all treat
    // them as absent.
    if (self->hidden_.count(interface)) return;
    self->globals_.push_back({name, interface, version});
  }
  static void global_remove(void* data, wl_registry*, uint32_t name) {
    auto& g = static_cast<Connection*>(data)->globals_;
    // Removes by registry name; objects already bound from that global are left as they are.
    g.erase(std::remove_if(g.begin(), g.end(), [name](const Global& x) { return x.name == name; }), g.end());
  }
};

namespace {
const wl_registry_listener kRegistryListener{Connection::Access::global, Connection::Access::global_remove};

using SyncDone = std::shared_ptr<std::promise<void>>;

// data is a heap-held copy of the shared promise, so the promise outlives a sync that stopped
// waiting. This callback frees that copy and the callback object.
void on_sync_done(void* data, wl_callback* cb, uint32_t) {
  auto* done = static_cast<SyncDone*>(data);
  (*done)->set_value();
  delete done;
  wl_callback_destroy(cb);
}
const wl_callback_listener kSyncListener{on_sync_done};
} // namespace

std::unique_ptr<Connection> Connection::open(std::set<std::string> hidden) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<Connection> c(new Connection());
  c->display_ = display;
  c->hidden_ = std::move(hidden);
  c->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(c->registry_, &kRegistryListener, c.get());
  // The round trip delivers the initial globals. On failure the partly built Connection is
  // destroyed, which disconnects the display.
  if (wl_display_roundtrip(display) < 0) return nullptr;
  // Null when no seat is advertised; bound at version 5 at most.
  c->seat_ = static_cast<wl_seat*>(c->bind(&wl_seat_interface, 5));
  c->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return c;
}

Connection::~Connection() {
  // Only a started thread needs stopping. stopping_ is set under the lock, then poll is woken
  // through the eventfd, or the loop would stay blocked with no Wayland traffic.
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  // The compositor drops every object of ours with the connection.
  if (display_) wl_display_disconnect(display_);
}

// Relies on version_of returning 0 for an interface that is not advertised.
bool Connection::offers(const std::string& interface) const { return version_of(interface) != 0; }

std::set<std::string> Connection::advertised() const {
  std::set<std::string> out;
  for (const Global& g : globals_) out.insert(g.interface);
  return out;
}

uint32_t Connection::version_of(const std::string& interface) const {
  for (const Global& g : globals_)
    if (g.interface == interface) return g.version;
  return 0;
}

// The first global with a matching interface name wins.
void* Connection::bind(const wl_interface* interface, uint32_t max_version) {
  for (const Global& g : globals_)
    if (g.interface == interface->name)
      return wl_registry_bind(registry_, g.name, interface, std::min(g.version, max_version));
  return nullptr;
}

void Connection::roundtrip() { wl_display_roundtrip(display_); }

void Connection::start() {
  thread_ = std::thread([this] { loop(); });
  thread_id_ = thread_.get_id();
}

void Connection::flush() { wl_display_flush(display_); }

bool Connection::sync(std::chrono::milliseconds limit) {
  // Before start there is no loop, so a plain round trip on this thread does the same work.
  if (!thread_.joinable()) return wl_display_roundtrip(display_) >= 0;
  // On the loop's own thread, waiting would block the dispatch that fulfils the promise, so this
  // fails at once.
  if (std::this_thread::get_id() == thread_id_) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> reached = done->get_future();
  run(
      [this, done] {
        wl_callback* cb = wl_display_sync(display_);
        // The compositor answers the sync after every earlier request, and its done event is
        // dispatched after the events that came before it. So the future is ready only once those
        // events have been handled.
        wl_callback_add_listener(cb, &kSyncListener, new SyncDone(done));
      },
      false);
  return reached.wait_for(limit) == std::future_status::ready;
}

void Connection::run(std::function<void()> task, bool wait) {
  // Before start, or when already on the loop thread, the task runs now and is flushed here, since
  // no loop iteration would flush it.
  if (!thread_.joinable() || std::this_thread::get_id() == thread_id_) {
    task();
    flush();
    return;
  }
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once stopping, tasks are dropped without running and a waiting caller returns at once.
    if (stopping_) return;
    if (wait) {
      // finished lives in this stack frame; capturing it by reference relies on the caller waiting
      // below until it is set.
      tasks_.push_back([&, task = std::move(task)] {
        task();
        std::lock_guard<std::mutex> l(mutex_);
        finished = true;
        done_cv_.notify_all();
      });
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (!wait) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Also ends when the loop stops, so a task still queued when the loop exits does not hang its
  // caller.
  done_cv_.wait(lock, [&] { return finished || stopping_; });
}

// Each task runs with the lock released, so it can call run (which then runs inline) or queue
// further tasks.
void Connection::drain_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Connection::loop() {
  const int fd = wl_display_get_fd(display_);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    drain_tasks();
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Blocks until compositor data or a wakeup arrives; EINTR simply goes round again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      break;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(display_) < 0) {
        diag("[wayland] the compositor connection was lost");
        break;
      }
    } else {
      // After a successful prepare_read, every path must either read events or cancel the read.
      wl_display_cancel_read(display_);
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      diag("[wayland] the compositor connection was lost");
      break;
    }
    if (fds[1].revents & POLLIN) {
      // Reading resets the eventfd counter, so several wakeups collapse into one.
      uint64_t n = 0;
      (void)!read(wake_fd_, &n, sizeof n);
    }
    wl_display_dispatch_pending(display_);
  }
  // Set even when the connection is lost, so later run calls drop their tasks and every waiter
  // wakes.
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  done_cv_.notify_all();
}

} // namespace vl::wayland
