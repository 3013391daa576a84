#pragma once
// Shared pieces of the X11 service tests. The GTK main loop runs on the process's main
// thread; the tests themselves run on a second thread, like the program's workers, and
// reach the UI thread through on_ui().
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "common/ports.h"

namespace vlt {

using namespace std::chrono_literals;

// Runs `fn` on the UI thread and waits for it.
void on_ui_void(std::function<void()> fn);
template <class F> auto on_ui(F fn) {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    on_ui_void(fn);
  } else {
    std::optional<R> out;
    on_ui_void([&] { out.emplace(fn()); });
    return std::move(*out);
  }
}

// The program's way to the UI thread: always queued on the GTK main loop.
class LoopMainThread final : public vl::MainThread {
public:
  vl::Status post(std::function<void()> task) override;
  vl::Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // The loop runs on the process's main thread, which holds the default context meanwhile.
  bool is_ui_thread() const override { return g_main_context_is_owner(g_main_context_default()); }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = 10ms);

// Returns once every X event that other clients caused before this call has been through
// the UI thread's event filters: a round trip to the server, then one turn of the loop.
void drain_x_events();

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a command to its end and captures its output.
// Ended (SIGKILL) past `limit`.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 15s);
void xdotool(const std::vector<std::string>& args);

// A process this test started, ended by its PID.
class Child {
public:
  Child() = default;
  Child(const std::vector<std::string>& argv, bool capture_stdout);
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();
  // One line of its standard output without the newline, or nullopt on timeout or EOF.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void stop();
  bool running() const { return pid_ > 0; }

private:
  GPid pid_ = 0;
  int out_ = -1;
  std::string buf_;
};

// This test program; it doubles as a helper client (see main.cpp).
std::string self_exe();
std::string scratch_dir();
void write_file(const std::string& path, const std::string& bytes);

// mousepad on a file holding `text`, focused, its text loaded and taking keys.
class Editor {
public:
  explicit Editor(const std::string& text);
  ~Editor();
  bool ready() const { return !window_.empty(); }

private:
  Child proc_;
  std::string window_;
};

} // namespace vlt
