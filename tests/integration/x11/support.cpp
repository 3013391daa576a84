/*
 * Test helpers shared by the X11 integration tests: running closures on the GTK main-loop thread
 * and blocking until they finish, posting loop tasks, spawning processes (run for one-shot
 * commands with captured output and a time limit, Child for long-lived helpers read line by line),
 * polling conditions, and starting a mousepad editor that is focused and accepts keys. Tests run
 * on a second thread and reach GTK and X only through on_ui, which queues onto the loop that main
 * runs. drain_x_events relies on that queue's ordering.
 */
#include "support.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// X11 last: its macros (Status, None, Bool) clash with C++ names.
#include <gdk/gdkx.h>
#undef Status

namespace vlt {

// The Job lives on the caller's stack, and the idle callback runs fn on the loop thread, sets done
// and wakes the caller. Called on the loop thread itself, the callback could never run, so it
// would wait 60 s and then abort.
void on_ui_void(std::function<void()> fn) {
  struct Job {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } job{std::move(fn), {}, {}, false};
  // Queued, never invoked: g_main_context_invoke runs the task on the calling thread when
  // the loop is between two turns, and code that records "its" UI thread would record ours.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->fn();
        {
          std::lock_guard l(j->m);
          j->done = true;
        }
        j->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  std::unique_lock l(job.m);
  if (!job.cv.wait_for(l, 60s, [&] { return job.done; })) {
    std::fprintf(stderr, "the UI thread did not run a task within 60 s\n");
    // Returning instead would leave the queued callback pointing at a destroyed Job.
    std::abort(); // the job lives on this stack
  }
}

// The task is copied to the heap, and GLib's destroy notify frees it after it has run once; the
// status is always success.
vl::Status LoopMainThread::post(std::function<void()> task) {
  using Task = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Task*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
  return {};
}

void drain_x_events() {
  // XSync makes the server handle every earlier request and send back all resulting events before
  // returning.
  on_ui([] { XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False); });
  // GDK's event source is older than the task queued now, so it runs first in the next
  // turn, and it passes every queued X event through the filters at once.
  on_ui([] {});
}

// Runs the task once after delay milliseconds on the loop thread, with the same heap ownership as
// post.
vl::Status LoopMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  using Task = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<Task*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer p) { delete static_cast<Task*>(p); });
  return {};
}

// The condition is checked before the deadline, so a true condition returns at once even with a
// zero limit. With a 1 s limit and a 20 ms step, it makes about 50 checks.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

namespace {
// The pointers refer into argv's strings, so the result is valid only while argv lives; the
// trailing null ends the list for g_spawn.
std::vector<gchar*> c_argv(const std::vector<std::string>& argv) {
  std::vector<gchar*> out;
  for (const auto& a : argv) out.push_back(const_cast<gchar*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}
} // namespace

// DO_NOT_REAP_CHILD keeps the child for the waitpid below, which collects its status.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RunResult r;
  auto args = c_argv(argv);
  GError* error = nullptr;
  // The output may hold NUL bytes (images): read it through pipes.
  GPid pid = 0;
  gint out_fd = -1, err_fd = -1;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                nullptr, &out_fd, &err_fd, &error)) {
    r.err = error->message;
    g_error_free(error);
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  bool killed = false;
  char buf[65536];
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // At the deadline the child is killed once; after that poll waits at most 1 s.
    if (left.count() <= 0 && !killed) {
      std::fprintf(stderr, "timed out, ending: %s\n", argv[0].c_str());
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long>(left.count(), 1))) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are read too, so a closed pipe yields 0 and gets closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    if (killed) break; // grandchildren may keep the pipes open
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  // A child ended by a signal, including the timeout's SIGKILL, reports -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The result is discarded; tests see the effect, not the exit code.
void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run(argv);
}

// stderr is always discarded, and stdout goes to a pipe only when captured. If the spawn fails,
// pid_ is 0, so stop() sends no signal.
Child::Child(const std::vector<std::string>& argv, bool capture_stdout) {
  auto args = c_argv(argv);
  GError* error = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 (capture_stdout ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL) | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid_, nullptr,
                                capture_stdout ? &out_ : nullptr, nullptr, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
    g_error_free(error);
    pid_ = 0;
  }
}

// The source is left with pid 0 and fd -1, so its destructor neither kills nor closes anything.
Child::Child(Child&& o) noexcept : pid_(o.pid_), out_(o.out_), buf_(std::move(o.buf_)) {
  o.pid_ = 0;
  o.out_ = -1;
}

// Any child this object already owns is ended before taking over the other's.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    out_ = o.out_;
    buf_ = std::move(o.buf_);
    o.pid_ = 0;
    o.out_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

// Whole lines already buffered are returned first, even after the pipe has closed. A poll timeout
// loops back to the deadline check, which returns nullopt.
std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buf_.append(buf, static_cast<size_t>(n));
  }
}

// Sends SIGTERM and blocks until the child has exited, then closes the pipe.
void Child::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
}

// An empty string on failure; tests pass the path to start this binary in a helper mode.
std::string self_exe() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string scratch_dir() {
  const char* d = g_getenv("VL_SESSION_DIR");
  return d ? d : g_get_tmp_dir();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// The counter gives each editor its own file. window_ is set only when the window is found,
// focused and answers select-all with exactly the file's text; any earlier failure leaves it
// empty.
Editor::Editor(const std::string& text) {
  static std::atomic<int> counter{0};
  const std::string path = scratch_dir() + "/draft" + std::to_string(++counter) + ".txt";
  write_file(path, text);
  proc_ = Child({"mousepad", "--disable-server", path}, false);
  // Polled: `search --sync` can trip over windows that vanish while it looks.
  std::string window;
  wait_until(
      [&] {
        RunResult found = run({"xdotool", "search", "--onlyvisible", "--class", "mousepad"});
        window = found.out.substr(0, found.out.find('\n'));
        return found.exit_code == 0 && !window.empty();
      },
      60s, 100ms); // a first start under load is slow
  if (window.empty()) return;
  // A first start in a fresh session (dconf activation) can be slow under load.
  const bool focused = wait_until(
      [&] {
        run({"xdotool", "windowactivate", window});
        return run({"xdotool", "getactivewindow"}).out == window + "\n";
      },
      15s, 100ms);
  if (!focused) return;
  // Select all until PRIMARY holds the text: the file is loaded and keys reach the view.
  const bool answers = wait_until(
      [&] {
        run({"xdotool", "key", "ctrl+a"});
        return run({"xclip", "-o", "-selection", "primary"}).out == text;
      },
      15s, 100ms);
  if (answers) window_ = window;
}

// Waits up to 3 s for the window to disappear.
Editor::~Editor() {
  proc_.stop();
  // The next editor must not find this one's window.
  wait_until([&] { return run({"xdotool", "search", "--onlyvisible", "--class", "mousepad"}).out.empty(); }, 3s);
}

} // namespace vlt
