/*
 * Turns the command line into one LaunchRequest, maps a request onto the action name sent to a
 * running instance, and answers the requests that need no running program. A parse result goes to
 * answer_by_itself, which returns an exit code for errors, --help and --version and nothing for
 * every other request.
 */
#include "core/command_line.h"

#include <array>
#include <cstdio>
#include <utility>

#include "common/config.h"

namespace vl {

namespace {
// Options match the first argument exactly, so "--settings=x" or "-h" count as unknown.
constexpr std::array<std::pair<const char*, LaunchRequest>, 5> kOptions{{
    {"--settings", LaunchRequest::Settings},
    {"--enhance", LaunchRequest::Enhance},
    {"--quit", LaunchRequest::Quit},
    {"--help", LaunchRequest::Help},
    {"--version", LaunchRequest::Version},
}};
} // namespace

Result<LaunchRequest> parse_command_line(const std::vector<std::string>& args) {
  // No arguments at all is a plain start.
  if (args.empty()) return LaunchRequest::Start;
  for (const auto& [name, request] : kOptions)
    if (args[0] == name) {
      // Any second argument is an error even after a valid option, e.g. "--quit --help".
      if (args.size() > 1)
        return Error("veltrik: " + args[0] + " takes no argument and no other option (got '" + args[1] + "')");
      return request;
    }
  return Error("veltrik: unknown option '" + args[0] + "' (see veltrik --help)");
}

const char* instance_action(LaunchRequest request) {
  switch (request) {
  case LaunchRequest::Enhance: return "enhance";
  case LaunchRequest::Quit: return "quit";
  // Start, Settings, Help and Version all fall here and map to "settings".
  default: return "settings";
  }
}

std::optional<int> answer_by_itself(const Result<LaunchRequest>& request) {
  // A parse error prints its one-line message on standard error and yields kUsageExitCode.
  if (!request) {
    std::fprintf(stderr, "%s\n", request.error().message().c_str());
    return kUsageExitCode;
  }
  if (*request == LaunchRequest::Help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (*request == LaunchRequest::Version) {
    std::printf("veltrik %s\n", kAppVersion);
    return 0;
  }
  return std::nullopt;
}

std::string usage_text() {
  return "Usage: veltrik [OPTION]\n"
         "Select text in any application and press Ctrl+Alt+P: Veltrik replaces it with an\n"
         "enhanced prompt. Runs once per session; a second start talks to the running one.\n"
         "\n"
         "  (no option)   start Veltrik, or show the settings window if it is running\n"
         "  --settings    show the settings window\n"
         "  --enhance     enhance the current selection, as the hotkey does\n"
         "  --quit        end the running Veltrik\n"
         "  --help        show this text\n"
         "  --version     show the version\n";
}

} // namespace vl
