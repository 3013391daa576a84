/*
 * Reads, checks and writes the provider settings file. load_provider_settings reads the file and
 * passes its text to parse_provider_settings. The parser applies each valid "name = value" line
 * and records a numbered problem for each line it skips. Saving goes the other way:
 * save_provider_settings runs check_provider_settings and writes format_provider_settings' text
 * only when the check passes. provider_name supplies the words in both directions, so a written
 * file parses back to the same provider.
 */
#include "engine/provider_settings.h"

#include <charconv>

#include "common/files.h"
#include "common/settings_file.h"
#include "common/text.h"
#include "engine/endpoints.h"

namespace vl {

// Automatic yields "", which is why format_provider_settings writes no provider line for it.
std::string provider_name(Provider p) {
  switch (p) {
  case Provider::Anthropic: return "anthropic";
  case Provider::Hosted: return "hosted";
  case Provider::OpenAi: return "openai";
  default: return "";
  }
}

// Matching is exact and case-sensitive, and only the three named providers are tried, so "" or
// "OpenAI" gives nullopt.
std::optional<Provider> provider_from_name(std::string_view name) {
  for (Provider p : {Provider::Anthropic, Provider::Hosted, Provider::OpenAi})
    if (provider_name(p) == name) return p;
  return std::nullopt;
}

namespace {

// from_chars must consume the whole text, so "12s", " 12", "+30" and "" fail, and so does a number
// too large for long. The range is inclusive: 5 and 3600 pass, 4 fails.
std::optional<long> parse_seconds(std::string_view v) {
  long n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (n < kMinTimeLimitSeconds || n > kMaxTimeLimitSeconds) return std::nullopt;
  return n;
}

} // namespace

ProviderSettings parse_provider_settings(std::string_view text) {
  ProviderSettings s;
  for (const SettingLine& line : setting_lines(text)) {
    const auto skip = [&](const std::string& why) {
      s.problems.push_back(std::string(kProviderFileName) + " line " + std::to_string(line.number) + ": " + why);
    };
    if (!line.has_equals) {
      skip("expected \"name = value\"");
      continue;
    }
    // A later line with the same name overwrites an earlier one, since each branch assigns.
    const std::string name(line.name);
    const std::string value(line.value);
    if (name == "provider") {
      if (auto p = provider_from_name(value))
        s.provider = *p;
      else
        skip("provider must be anthropic, hosted or openai");
    } else if (name == "url") {
      // A rejected value leaves the field as it was, whether that is the default or an earlier
      // line's value.
      if (!valid_header_value(value) || !parse_url(value))
        skip("url must be an http:// or https:// address");
      else
        s.base_url = value;
    } else if (name == "model") {
      if (!valid_header_value(value))
        skip("model holds control characters");
      else
        s.model = value;
    } else if (name == "time_limit") {
      if (auto n = parse_seconds(value))
        s.time_limit_seconds = *n;
      else
        skip("time_limit must be whole seconds from " + std::to_string(kMinTimeLimitSeconds) + " to " +
             std::to_string(kMaxTimeLimitSeconds));
    } else {
      skip("unknown setting \"" + display_text(name, 40) + "\"");
    }
  }
  return s;
}

ProviderSettings load_provider_settings(const std::optional<std::string>& config_dir) {
  // With no configuration folder there is nothing to read, so the defaults apply.
  if (!config_dir) return {};
  const auto text = read_small_file(path_join(*config_dir, kProviderFileName));
  // When read_small_file returns no text, the defaults come back with no problems listed.
  return text ? parse_provider_settings(*text) : ProviderSettings{};
}

std::string format_provider_settings(const ProviderSettings& s) {
  // Only set fields are written, except time_limit, which is always written, even at its default.
  std::string out = "# Written by Veltrik's settings page.\n";
  if (s.provider != Provider::Automatic) out += "provider = " + provider_name(s.provider) + "\n";
  if (!s.base_url.empty()) out += "url = " + s.base_url + "\n";
  if (!s.model.empty()) out += "model = " + s.model + "\n";
  out += "time_limit = " + std::to_string(s.time_limit_seconds) + "\n";
  return out;
}

Status check_provider_settings(const ProviderSettings& s) {
  // Stricter than the parser: a value with whitespace at either end, as judged by trim_unicode,
  // fails here but would load.
  const auto line_safe = [](const std::string& v) { return valid_header_value(v) && trim_unicode(v) == v; };
  // An empty URL passes here; only the openai branch below requires one.
  if (!s.base_url.empty() && (!line_safe(s.base_url) || !parse_url(s.base_url)))
    return Error("The URL must begin with http:// or https:// (for example http://localhost:11434/v1)");
  if (!line_safe(s.model)) return Error("The model name holds a line break or spaces at its ends");
  // The range checks run before the provider checks, so a bad time limit is reported before a
  // missing URL.
  if (s.time_limit_seconds < kMinTimeLimitSeconds || s.time_limit_seconds > kMaxTimeLimitSeconds)
    return Error("The time limit must be from " + std::to_string(kMinTimeLimitSeconds) + " to " +
                 std::to_string(kMaxTimeLimitSeconds) + " seconds");
  if (s.provider == Provider::OpenAi) {
    if (s.base_url.empty()) return Error("Enter your model server's URL (for example http://localhost:11434/v1)");
    if (s.model.empty()) return Error("Enter the name of your model");
    // The endpoint is checked only after the URL and model are present, and its error is returned
    // unchanged.
    if (auto c = check_model_endpoint(s.base_url, false); !c) return c.error();
  }
  return {};
}

Status save_provider_settings(const std::string& config_dir, const ProviderSettings& s) {
  // A failed check writes nothing, so the file keeps its earlier contents.
  if (auto c = check_provider_settings(s); !c) return c;
  return write_private_file(path_join(config_dir, kProviderFileName), format_provider_settings(s));
}

} // namespace vl
