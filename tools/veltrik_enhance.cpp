// veltrik-enhance: the enhancement engine from the command line.
//   veltrik-enhance [--preset NAME] [--service-url URL] < draft.txt
// Prints the enhanced text exactly as returned; on failure prints the error's diagnostic
// form to standard error and exits 1.
//   veltrik-enhance --scan < draft.txt
// Only the secret guard: one line per finding ("line 3: a Hugging Face token"), exit 1 when
// something is found, 0 when clean. No network, no key store; guard.conf's rules apply.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "common/config.h"
#include "common/files.h"
#include "engine/enhancer.h"
#include "engine/guard_settings.h"
#include "engine/secret_scan.h"
#include "keystore/key_store.h"
#include "platform/linux/secret/libsecret_store.h"

namespace {

class DiscardEvents final : public vl::EventSink {
public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

int usage() {
  std::fputs("usage: veltrik-enhance [--preset NAME] [--service-url URL] < draft\n"
             "       veltrik-enhance --scan < draft\n",
             stderr);
  return 2;
}

std::string read_stdin() { return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()}; }

// The guard's verdict on its own, whatever secret_scan says: asking is the point.
int scan_only() {
  const vl::GuardSettings guard = vl::load_guard_settings(vl::config_dir());
  for (const auto& problem : guard.problems) std::fprintf(stderr, "veltrik-enhance: %s\n", problem.c_str());
  const auto hits = vl::find_secrets(read_stdin(), {}, &guard.rules);
  for (const auto& hit : hits) std::printf("%s\n", vl::finding_line(hit).c_str());
  return hits.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  std::string preset = "default";
  std::optional<std::string> service_url;
  if (argc == 2 && std::string_view(argv[1]) == "--scan") return scan_only();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--preset" && i + 1 < argc)
      preset = argv[++i];
    else if (arg.rfind("--preset=", 0) == 0)
      preset = arg.substr(9);
    else if (arg == "--service-url" && i + 1 < argc)
      service_url = argv[++i];
    else if (arg.rfind("--service-url=", 0) == 0)
      service_url = arg.substr(14);
    else
      return usage();
  }
  auto endpoints = vl::Endpoints::from_env();
  if (service_url) {
    if (auto s = vl::check_endpoint(*service_url); !s) {
      std::fprintf(stderr, "veltrik-enhance: --service-url: %s\n", s.error().message().c_str());
      return 2;
    }
    endpoints.hosted = *service_url;
  }
  const std::string draft = read_stdin();

  vl::LibsecretStore secrets;
  vl::KeyStore keys(secrets);
  DiscardEvents events;
  vl::Enhancer enhancer(
      events, [&keys] { return keys.read_key(); }, endpoints);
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
