/*
 * notify() appends (title, body) to a shared Queue under its mutex and wakes a detached sender
 * thread, which pops items in order and shows each through libnotify outside the lock. The thread
 * holds its own shared_ptr to the Queue, so the queue outlives the notifier. The destructor only
 * sets stop, after which the thread exits at its next wake without showing the items still queued.
 */
#include "platform/linux/dbus/libnotify_notifier.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <glib.h>
#include <libnotify/notify.h>

namespace vl {
namespace {

std::string valid_utf8(const std::string& s) {
  // Invalid byte sequences are replaced, so arbitrary text can still be passed to libnotify.
  gchar* v = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

// On the sender thread only.
void show(const std::string& app_name, const std::string& title, const std::string& body) {
  // libnotify is initialised lazily on the sender thread. If it cannot start, the notification is
  // dropped.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
  const std::string summary = valid_utf8(title);
  const std::string text = valid_utf8(body);
  // Notification servers render markup in the body.
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  NotifyNotification* n = notify_notification_new(summary.c_str(), escaped, nullptr);
  g_free(escaped);
  GError* error = nullptr;
  // A failure to show is cleared and ignored.
  if (!notify_notification_show(n, &error)) g_clear_error(&error);
  g_object_unref(n);
}

} // namespace

struct LibnotifyNotifier::Queue {
  std::string app_name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> items;
  bool stop = false;
};

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : queue_(std::make_shared<Queue>()) {
  queue_->app_name = std::move(app_name);
  // Detached: a server that never answers may hold the sender, never the program's exit.
  std::thread([q = queue_] {
    for (;;) {
      std::pair<std::string, std::string> item;
      {
        std::unique_lock l(q->m);
        q->cv.wait(l, [&] { return q->stop || !q->items.empty(); });
        if (q->stop) return;
        item = std::move(q->items.front());
        q->items.pop_front();
      }
      show(q->app_name, item.first, item.second);
    }
  }).detach();
}

LibnotifyNotifier::~LibnotifyNotifier() {
  {
    std::lock_guard l(queue_->m);
    queue_->stop = true;
  }
  queue_->cv.notify_all();
}

void LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
  {
    std::lock_guard l(queue_->m);
    queue_->items.emplace_back(title, body);
  }
  queue_->cv.notify_one();
}

} // namespace vl
