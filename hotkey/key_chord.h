#pragma once
// Copy and paste chords typed on the UI thread on behalf of a worker.
#include <chrono>
#include <functional>

#include "common/error.h"
#include "common/ports.h"
#include "hotkey/app_chords.h"
#include "hotkey/ports.h"

namespace vl {

enum class Chord { Copy, Paste };

// The user's own modifier keys are waited for at most this long, polled on the UI thread's
// timer; past it the chord goes out anyway, after releasing what synthetic events can.
inline constexpr std::chrono::milliseconds kModifierPoll{10};
inline constexpr int kModifierPolls = 100;

struct ChordOptions {
  // Runs on the UI thread just before the keys; an error stops the chord unsent.
  std::function<Status()> precheck;
  // When set, the chord waits until no modifier is down on any keyboard.
  ModifierProbe* held = nullptr;
};

// Called from a worker, never from the UI thread: hands the chord to `main` and waits for
// its result at most `timeout`. A chord that runs later still types; its result is lost.
Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord, const KeyChord& keys,
                      const ChordOptions& options = {}, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Control+C or Control+V.
Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace vl
