/*
 * Parses the arguments after the program name and answers requests that need no instance. It then
 * claims the single instance, with a null channel when options turn that rule off, and otherwise
 * runs the desktop program with that same channel.
 */
#include "platform/linux/launch.h"

#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/shell.h"
#include "platform/linux/dbus/single_instance.h"

namespace vl::linux_shell {

int launch(int argc, char** argv, EntryOptions options) {
  auto request = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (auto code = answer_by_itself(request)) return *code;

  SingleInstance instance;
  InstanceChannel* channel = options.single_instance ? &instance : nullptr;
  if (auto code = claim_instance(channel, *request)) return *code;
  return run_desktop(std::move(options), *request, channel);
}

} // namespace vl::linux_shell
