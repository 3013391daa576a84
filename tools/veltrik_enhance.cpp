// veltrik-enhance: the enhancement engine from the command line.
//   veltrik-enhance [--preset NAME] [--service-url URL] < draft.txt
//   veltrik-enhance --provider openai --base-url URL --model NAME [--time-limit SECONDS] < draft.txt
//   veltrik-enhance --provider anthropic|hosted < draft.txt
// Prints the enhanced text exactly as returned; on failure prints the error's diagnostic
// form to standard error and exits 1. Without --provider the settings page's choice
// (provider.conf) applies. The model server's API key comes from the credential store, or
// from VELTRIK_MODEL_API_KEY when that is set.
//   veltrik-enhance --scan < draft.txt
// Only the secret guard: one line per finding ("line 3: a Hugging Face token"), exit 1 when
// something is found, 0 when clean. No network, no key store; guard.conf's rules apply.
//   veltrik-enhance --save-key < key.txt
//   veltrik-enhance --forget-key
// Store the Anthropic API key read on standard input (checked and verified with Anthropic as
// the settings page does), or delete it from the credential store and the key file.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/diag.h"
#include "common/files.h"
#include "engine/enhancer.h"
#include "engine/guard_settings.h"
#include "engine/provider_settings.h"
#include "engine/secret_scan.h"
#include "keystore/key_store.h"
#include "keystore/model_key.h"
#include "tools/cli_platform.h"
#include "tools/key_cli.h"

namespace {

class DiscardEvents final : public vl::EventSink {
public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

int usage() {
  std::fputs("usage: veltrik-enhance [--preset NAME] [--service-url URL] < draft\n"
             "       veltrik-enhance --provider openai --base-url URL --model NAME [--time-limit SECONDS] < draft\n"
             "       veltrik-enhance --provider anthropic|hosted [--preset NAME] < draft\n"
             "       veltrik-enhance --scan < draft\n"
             "       veltrik-enhance --save-key < key\n"
             "       veltrik-enhance --forget-key\n",
             stderr);
  return 2;
}

int bad_option(const char* what, const std::string& why) {
  std::fprintf(stderr, "veltrik-enhance: %s: %s\n", what, why.c_str());
  return 2;
}

// "--name VALUE" or "--name=VALUE".
bool take(const std::string& name, const std::vector<std::string>& args, size_t& i, std::optional<std::string>& out) {
  const std::string& arg = args[i];
  if (arg == name && i + 1 < args.size()) {
    out = args[++i];
    return true;
  }
  if (arg.rfind(name + "=", 0) == 0) {
    out = arg.substr(name.size() + 1);
    return true;
  }
  return false;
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

// The verification runs on the transport's I/O thread, which is not joined: exit at once.
[[noreturn]] void key_command(std::string_view which) {
  auto http = vl::cli::http_transport();
  if (!http) {
    std::fprintf(stderr, "veltrik-enhance: the HTTPS client cannot be initialised: %s\n",
                 http.error().report().c_str());
    std::_Exit(1);
  }
  auto secrets = vl::cli::credential_store();
  vl::KeyStore keys(*secrets, vl::config_dir, vl::diag, vl::cli::key_file_seal());
  const std::string url = vl::Endpoints::from_env().anthropic;
  const int code = which == "--save-key" ? vl::save_key_command(keys, url, std::move(*http), std::cin)
                                         : vl::forget_key_command(keys, url, std::move(*http));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vl::cli::prepare_process(argc, argv);
  std::optional<std::string> preset, service_url, provider, base_url, model, time_limit;
  if (args.size() == 2 && args[1] == "--scan") return scan_only();
  if (args.size() == 2 && (args[1] == "--save-key" || args[1] == "--forget-key")) key_command(args[1]);
  for (size_t i = 1; i < args.size(); ++i) {
    if (!take("--preset", args, i, preset) && !take("--service-url", args, i, service_url) &&
        !take("--provider", args, i, provider) && !take("--base-url", args, i, base_url) &&
        !take("--model", args, i, model) && !take("--time-limit", args, i, time_limit))
      return usage();
  }
  auto endpoints = vl::Endpoints::from_env();
  if (service_url) {
    if (auto s = vl::check_endpoint(*service_url); !s) return bad_option("--service-url", s.error().message());
    endpoints.hosted = *service_url;
  }
  vl::ProviderSettings choice = vl::load_provider_settings(vl::config_dir());
  if (provider) {
    auto p = vl::provider_from_name(*provider);
    if (!p) return bad_option("--provider", "must be anthropic, hosted or openai");
    choice.provider = *p;
  }
  if (base_url) choice.base_url = *base_url;
  if (model) choice.model = *model;
  if (time_limit) {
    auto parsed = vl::parse_provider_settings("time_limit = " + *time_limit);
    if (!parsed.problems.empty()) return bad_option("--time-limit", "whole seconds from 5 to 3600");
    choice.time_limit_seconds = parsed.time_limit_seconds;
  }
  if ((base_url || model || time_limit) && choice.provider != vl::Provider::OpenAi)
    return bad_option("--base-url/--model/--time-limit", "only with --provider openai");
  if (provider && choice.provider == vl::Provider::OpenAi) {
    if (auto s = vl::check_provider_settings(choice); !s) return bad_option("--provider openai", s.error().message());
  }
  const std::string draft = read_stdin();

  auto secrets = vl::cli::credential_store();
  vl::KeyStore keys(*secrets, vl::config_dir, vl::diag, vl::cli::key_file_seal());
  DiscardEvents events;
  vl::ModelKeyStore model_keys(*secrets);
  auto http = vl::cli::http_transport();
  if (!http) {
    std::fprintf(stderr, "veltrik-enhance: the HTTPS client cannot be initialised: %s\n",
                 http.error().report().c_str());
    return 1;
  }
  vl::Enhancer enhancer(
      events, [&keys] { return keys.read_key(); }, endpoints, std::move(*http));
  enhancer.set_provider([&choice] { return choice; },
                        [&model_keys]() -> std::optional<std::string> {
                          if (const char* k = std::getenv("VELTRIK_MODEL_API_KEY")) return std::string(k);
                          return model_keys.read();
                        });
  auto result = enhancer.enhance_blocking(draft, preset.value_or("default"));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().report().c_str());
    return 1;
  }
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fflush(stdout);
  // The transport's I/O thread is not joined: exit at once.
  std::_Exit(0);
}
