#pragma once
// A compositor binding of `veltrik --enhance` seen twice: as the compositor's own event (sway
// reports every binding it runs on its IPC socket, at the press) and as the request of the
// process the binding starts, tens of milliseconds later. The first starts the run; the other
// is its echo.
#include <chrono>
#include <optional>
#include <string_view>

namespace vl {

// Said once for each press seen twice.
inline constexpr const char* kPressSeenTwice =
    "[wayland] the binding's press seen twice (the compositor's report, the request of its process): one run";

// Whether a binding's command starts this program's enhance request, e.g.
// "exec veltrik --enhance" or "exec /usr/bin/veltrik --enhance".
bool runs_enhance(std::string_view command);

// Pairs the two sightings of one press. UI thread only.
class PressPairing {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Each returns whether this sighting starts a run (false: it echoes one already started).
  bool from_binding(TimePoint now);
  bool from_request(TimePoint now);

  // Longer than a loaded machine takes to start the binding's process, shorter than two
  // deliberate runs apart (a run takes more than half a second before it can end).
  static constexpr std::chrono::milliseconds kEchoWindow{3000};

private:
  bool admit(std::optional<TimePoint>& echo_expected, std::optional<TimePoint>& mine, TimePoint now);
  std::optional<TimePoint> binding_unpaired_;
  std::optional<TimePoint> request_unpaired_;
};

} // namespace vl
