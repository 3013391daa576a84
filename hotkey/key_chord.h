#pragma once
// Control+C / Control+V typed on the UI thread on behalf of a worker.
#include <chrono>

#include "common/error.h"
#include "common/ports.h"
#include "hotkey/ports.h"

namespace vl {

enum class Chord { Copy, Paste };

// Called from a worker, never from the UI thread: hands the chord to `main` and waits for
// its result at most `timeout`. A chord that runs later still types; its result is lost.
Status send_key_chord(MainThread& main, KeyInjectorFactory& injectors, Chord chord,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace vl
