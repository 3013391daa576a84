#pragma once
// The program's command line: at most one option, each one a request to the running
// instance (or to the one this start becomes).
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace vl {

enum class LaunchRequest {
  Start,    // no option: start, or show the running instance's settings window
  Settings, // --settings
  Enhance,  // --enhance: one run, as the hotkey starts it
  Quit,     // --quit
  Help,     // --help: usage on stdout
  Version,  // --version
};

// `args` without the program name. The error is one line for standard error.
Result<LaunchRequest> parse_command_line(const std::vector<std::string>& args);

// The action a later start asks of the running instance over D-Bus ("settings", "enhance",
// "quit"); a plain start asks for the settings.
const char* instance_action(LaunchRequest request);

// The --help text, ending with a newline.
std::string usage_text();

// Exit code of a command line that could not be read.
inline constexpr int kUsageExitCode = 2;

// What any start answers by itself: a command line it cannot read (the error on standard
// error, kUsageExitCode), --help or --version (on standard output, 0). Nothing when the
// request is for the program.
std::optional<int> answer_by_itself(const Result<LaunchRequest>& request);

// Said by a --quit that finds no running instance.
inline constexpr const char* kNothingToQuit = "veltrik: not running; nothing to quit\n";

} // namespace vl
