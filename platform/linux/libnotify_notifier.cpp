/*
 * Sends desktop notifications through libnotify, always from the thread that owns GLib's default
 * main context. A call from another thread copies the text into a shared Job, queues it on that
 * context, and blocks until the UI thread marks it done or the wait runs out.
 */
#include "platform/linux/libnotify_notifier.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <glib.h>
#include <libnotify/notify.h>

namespace vl {
namespace {

std::string valid_utf8(const std::string& s) {
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// On the UI thread.
void show(const std::string& app_name, const std::string& title, const std::string& body) {
  // libnotify is set up on first use; if that fails, the notification is dropped without a word.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
  const std::string summary = valid_utf8(title);
  const std::string text = valid_utf8(body);
  // Notification servers render markup in the body.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  NotifyNotification* n = notify_notification_new(summary.c_str(), escaped, nullptr);
  g_free(escaped);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) g_clear_error(&error);
  g_object_unref(n);
}

struct Job {
  std::string app_name, title, body;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

} // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::chrono::milliseconds wait)
    : app_name_(std::move(app_name)), wait_(wait), ui_thread_(std::this_thread::get_id()) {}

void LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
  // Showing directly on the UI thread avoids queuing a job that only this thread could run, which
  // would stall for the full wait.
  if (std::this_thread::get_id() == ui_thread_ || g_main_context_is_owner(g_main_context_default())) {
    show(app_name_, title, body);
    return;
  }
  auto job = std::make_shared<Job>();
  job->app_name = app_name_;
  job->title = title;
  job->body = body;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& j = **static_cast<std::shared_ptr<Job>*>(p);
        show(j.app_name, j.title, j.body);
        {
          std::lock_guard l(j.m);
          j.done = true;
        }
        j.cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job), [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
  std::unique_lock l(job->m);
  job->cv.wait_for(l, wait_, [&] { return job->done; });
}

} // namespace vl
