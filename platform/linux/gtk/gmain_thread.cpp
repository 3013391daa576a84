#include "platform/linux/gtk/gmain_thread.h"

#include <thread>

#include <glib.h>

namespace vl::linux_shell {

namespace {
using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<Task*>(data); }
} // namespace

GMainThread::GMainThread() = default;

Status GMainThread::post(std::function<void()> task) {
  if (closed_) return Error("the main loop has stopped");
  // Always queued, never run inline, so a post from the UI thread keeps its order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), drop_task);
  return {};
}

Status GMainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (closed_) return Error("the main loop has stopped");
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task, new Task(std::move(task)),
                     drop_task);
  return {};
}

} // namespace vl::linux_shell
