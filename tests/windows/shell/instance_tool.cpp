// A later start for the one-instance tests: claims the channel named by its first argument
// with the action of its second, and says what it became by its exit code.
#include <string>

#include "platform/windows/win32/win32_instance.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  vl::win32::Win32InstanceChannel channel(argv[1]);
  switch (channel.claim(vl::win32::request_of_action(argv[2]))) {
  case vl::InstanceChannel::Role::Forwarded: return 0;
  case vl::InstanceChannel::Role::Primary: return 1;
  case vl::InstanceChannel::Role::Alone: return 2;
  }
  return 3;
}
