// Veltrik: the tray program. The program lives in platform/linux/entry.cpp and launch.cpp;
// session.cpp picks the desktop services.
#include <cstdlib>

#include "platform/linux/entry.h"
#include "platform/linux/launch.h"
#include "platform/linux/session.h"

#ifdef VELTRIK_TEST_HOOKS
#include "platform/linux/test_hooks.h"
#endif

int main(int argc, char** argv) {
  using namespace vl;
  linux_shell::EntryOptions options;
  options.make_services = linux_shell::make_session_services;
#ifdef VELTRIK_TEST_HOOKS
  linux_shell::install_test_hooks(options);
  // Tests run several programs on one bus; the one-instance tests ask for the rule.
  options.single_instance = std::getenv("VELTRIK_TEST_SINGLE_INSTANCE") != nullptr;
#endif
  return linux_shell::launch(argc, argv, std::move(options));
}
