// Veltrik: the tray program. The program lives in platform/linux/entry.cpp and launch.cpp;
// session.cpp picks the desktop services.
#include <cstdlib>

#include "platform/linux/logic/session_platform.h"

#include "platform/linux/entry.h"
#include "platform/linux/launch.h"
#include "platform/linux/session.h"

#ifdef VELTRIK_TEST_HOOKS
#include "platform/linux/test_hooks.h"
#endif

int main(int argc, char** argv) {
  using namespace vl;
  linux_shell::EntryOptions options;
  linux_shell::TestSwitches test;
#ifdef VELTRIK_TEST_HOOKS
  // The harness shows how the program behaves on a compositor that lacks a protocol, or on
  // a desktop whose portal lacks an interface.
  if (const char* hide = std::getenv("VELTRIK_TEST_HIDE_GLOBALS")) test.hidden_globals = split_global_names(hide);
  if (const char* hide = std::getenv("VELTRIK_TEST_HIDE_PORTALS")) test.hidden_portals = split_global_names(hide);
#endif
  options.make_services = [test](MainThread& main) { return linux_shell::make_session_services(main, test); };
#ifdef VELTRIK_TEST_HOOKS
  linux_shell::install_test_hooks(options);
  // Tests run several programs on one bus; the one-instance tests ask for the rule.
  options.single_instance = std::getenv("VELTRIK_TEST_SINGLE_INSTANCE") != nullptr;
#endif
  return linux_shell::launch(argc, argv, std::move(options));
}
