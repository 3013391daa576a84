#pragma once
// Which service enhances: provider.conf in the configuration folder, read afresh on every
// enhancement so a change in the settings page applies to the next run.
//   provider = anthropic | hosted | openai
//   url = http://localhost:11434/v1     (openai: the server's OpenAI-compatible base)
//   model = llama3.2                    (openai: the model name the server knows)
//   time_limit = 120                    (openai: seconds to wait for the answer)
// No file, or no provider line: the key decides, as before (Anthropic with a stored key,
// else the hosted service). The model server's API key is never here: it lives in the
// credential store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/openai_chat.h"

namespace vl {

inline constexpr const char* kProviderFileName = "provider.conf";
inline constexpr long kMinTimeLimitSeconds = 5;
inline constexpr long kMaxTimeLimitSeconds = 3600;

enum class Provider { Automatic, Anthropic, Hosted, OpenAi };

struct ProviderSettings {
  Provider provider = Provider::Automatic;
  std::string base_url;
  std::string model;
  long time_limit_seconds = kOpenAiDefaultTimeLimitSeconds;
  // "provider.conf line 3: …" for each line that was skipped.
  std::vector<std::string> problems;
};

// "anthropic", "hosted", "openai"; "" for Automatic.
std::string provider_name(Provider p);
std::optional<Provider> provider_from_name(std::string_view name);

// Bad lines are skipped with a problem line; the rest applies.
ProviderSettings parse_provider_settings(std::string_view text);
// A missing or unreadable file gives the defaults.
ProviderSettings load_provider_settings(const std::optional<std::string>& config_dir);

// The file's text for these settings.
std::string format_provider_settings(const ProviderSettings& s);
// Checks the values (a known provider; for openai a URL and a model; the time limit's range)
// and replaces the file in one step.
Status save_provider_settings(const std::string& config_dir, const ProviderSettings& s);
Status check_provider_settings(const ProviderSettings& s);

} // namespace vl
