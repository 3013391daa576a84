#include "hotkey/key_chord.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vl {
namespace {

// One-slot reply channel. The sending half closes when the task is destroyed, whether it
// ran or not, so a dropped task does not leave the worker waiting for the full timeout.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Status> value;
  bool closed = false;
};

class Sender {
public:
  explicit Sender(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    {
      std::lock_guard l(ch_->m);
      ch_->closed = true;
    }
    ch_->cv.notify_all();
  }
  void send(Status st) {
    {
      std::lock_guard l(ch_->m);
      if (!ch_->value) ch_->value = std::move(st);
    }
    ch_->cv.notify_all();
  }

private:
  std::shared_ptr<Channel> ch_;
};

struct ChordNames {
  char32_t letter;
  const char* mod_press;
  const char* letter_press;
  const char* letter_release;
  const char* mod_release;
};

constexpr ChordNames kCopy{U'c', "mod press (copy)", "C press", "C release", "mod release (copy)"};
constexpr ChordNames kPaste{U'v', "mod press (paste)", "V press", "V release", "mod release (paste)"};

Status perform_chord(KeyInjector& keys, const ChordNames& n) {
  // Whatever the user still holds of the hotkey (Control, Alt…) would change the chord.
  for (ModifierKey k : {ModifierKey::Shift, ModifierKey::Control, ModifierKey::Alt, ModifierKey::Super})
    (void)keys.modifier(k, false);
  if (Status st = keys.modifier(ModifierKey::Control, true); !st) return st.error().wrap(n.mod_press);
  if (Status st = keys.character(n.letter, true); !st) return st.error().wrap(n.letter_press);
  if (Status st = keys.character(n.letter, false); !st) return st.error().wrap(n.letter_release);
  if (Status st = keys.modifier(ModifierKey::Control, false); !st) return st.error().wrap(n.mod_release);
  return {};
}

} // namespace

Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord, std::chrono::milliseconds timeout) {
  auto channel = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(channel);
  const ChordNames& names = chord == Chord::Copy ? kCopy : kPaste;

  Status posted = main.post([sender, &injectors, &names] {
    Status result;
    {
      std::unique_ptr<KeyInjector> keys = injectors.create();
      if (!keys) {
        result = Error("keystroke injector unavailable").wrap(names.mod_press);
      } else {
        result = perform_chord(*keys, names);
      }
      // Dropping the injector releases what a failed step left pressed.
    }
    sender->send(std::move(result));
  });
  sender.reset(); // only the task holds the sending half now
  if (!posted) return Error("run_on_main_thread: " + posted.error().message());

  std::unique_lock l(channel->m);
  const bool ready = channel->cv.wait_for(l, timeout, [&] { return channel->value.has_value() || channel->closed; });
  if (channel->value) return std::move(*channel->value);
  if (!ready) return Error("main thread channel timeout: timed out waiting on channel");
  return Error("main thread channel timeout: channel is empty and sending half is closed");
}

} // namespace vl
