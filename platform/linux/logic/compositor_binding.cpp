/*
 * Recognises a compositor binding that runs veltrik --enhance and pairs the two sightings of one
 * press. Each sighting clears the other side's pending time. If that time is within kEchoWindow,
 * the sighting is an echo; otherwise it records its own time and waits for one.
 */
#include "platform/linux/logic/compositor_binding.h"

#include <string>
#include <vector>

namespace vl {
namespace {

// Splits on spaces and tabs only and has no notion of quotes, so a quoted argument becomes several
// words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

} // namespace

bool runs_enhance(std::string_view command) {
  const std::vector<std::string_view> w = words(command);
  size_t i = 1;
  if (w.empty() || w.front() != "exec") return false;
  while (i < w.size() && w[i].starts_with("--")) ++i; // exec's own flags (--no-startup-id)
  // The shell runs the command: `VAR=value… program` or `env VAR=value… program`.
  if (i < w.size() && w[i] == "env") ++i;
  while (i < w.size() && w[i].find('=') != std::string_view::npos) ++i;
  if (i >= w.size()) return false;
  const std::string_view program = w[i];
  const size_t slash = program.rfind('/');
  // Only the base name counts: "/opt/x/veltrik" matches, while "veltrik-dev" does not.
  if ((slash == std::string_view::npos ? program : program.substr(slash + 1)) != "veltrik") return false;
  for (++i; i < w.size(); ++i)
    if (w[i] == "--enhance") return true;
  return false;
}

bool PressPairing::admit(std::optional<TimePoint>& echo_expected, std::optional<TimePoint>& mine, TimePoint now) {
  if (echo_expected && now - *echo_expected < kEchoWindow) {
    echo_expected.reset();
    return false;
  }
  // A stale expectation is cleared as well, so an old sighting never pairs with a much later
  // press.
  echo_expected.reset();
  mine = now;
  return true;
}

bool PressPairing::from_binding(TimePoint now) { return admit(request_unpaired_, binding_unpaired_, now); }
bool PressPairing::from_request(TimePoint now) { return admit(binding_unpaired_, request_unpaired_, now); }

} // namespace vl
