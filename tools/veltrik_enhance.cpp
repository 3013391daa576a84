// veltrik-enhance: the enhancement engine from the command line.
//   veltrik-enhance [--preset NAME] < draft.txt
// Prints the enhanced text exactly as returned; on failure prints the error's diagnostic
// form to standard error and exits 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/enhancer.h"
#include "keystore/key_store.h"
#include "platform/linux/secret/libsecret_store.h"

namespace {

class DiscardEvents final : public vl::EventSink {
public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

int usage() {
  std::fputs("usage: veltrik-enhance [--preset NAME] < draft\n", stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string preset = "default";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--preset" && i + 1 < argc)
      preset = argv[++i];
    else if (arg.rfind("--preset=", 0) == 0)
      preset = arg.substr(9);
    else
      return usage();
  }
  std::string draft((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  vl::LibsecretStore secrets;
  vl::KeyStore keys(secrets);
  DiscardEvents events;
  vl::Enhancer enhancer(events, [&keys] { return keys.read_key(); });
  auto result = enhancer.enhance_blocking(draft, preset);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().report().c_str());
    return 1;
  }
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fflush(stdout);
  // The shared client's I/O thread is not joined: exit at once.
  std::_Exit(0);
}
