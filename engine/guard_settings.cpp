/*
 * Reads the guard file in the configuration folder into GuardSettings. It holds the scan switch,
 * the user's detection rules and allowed values or patterns, and one problem line per rejected
 * setting. setting_lines splits the text, apply_line interprets each line and reports a rejection
 * as an error, and parse_guard_settings collects those errors with the file name and line number.
 * The load and switch helpers reparse on every call, so no state is kept between reads.
 */
#include "engine/guard_settings.h"

#include "common/files.h"
#include "common/settings_file.h"
#include "common/text.h"

namespace vl {

namespace {

std::optional<std::string> read_guard_file(const std::optional<std::string>& config_dir) {
  // A missing folder or an unreadable file both yield no text, and the caller then uses default
  // settings.
  if (!config_dir) return std::nullopt;
  auto text = read_small_file(path_join(*config_dir, kGuardFileName));
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<bool> switch_value(std::string_view value) {
  // Matching ignores case and surrounding whitespace: " OFF " turns the scan off, while "disabled"
  // is rejected.
  const std::string v = ascii_lower(trim_unicode(value));
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  return std::nullopt;
}

// One line; an error says why it was skipped.
Status apply_line(const SettingLine& line, GuardSettings& s) {
  if (!line.has_equals) return Error("expected secret_scan = off, rule NAME = REGEX or allow = VALUE");
  const std::string_view key = line.name;
  const std::string_view value = line.value;
  if (key == "secret_scan") {
    // A comment may follow the switch.
    const auto on = switch_value(value.substr(0, value.find('#')));
    if (!on) return Error("secret_scan is on or off");
    s.scan_enabled = *on;
    return Status::success();
  }
  if (key.rfind("rule ", 0) == 0) {
    if (value.empty()) return Error("the rule has no pattern");
    // The rule's name is what follows "rule ", trimmed; the pattern is the value, checked by
    // add_rule, whose error becomes the line's problem.
    return s.rules.add_rule(trim_unicode(key.substr(5)), value);
  }
  if (key != "allow") return Error("expected secret_scan = off, rule NAME = REGEX or allow = VALUE");
  // A value wrapped in slashes is a pattern: "/ab+/" allows "ab+". A lone "/" is too short to be a
  // pattern and is allowed as a literal value.
  if (value.size() >= 2 && value.front() == '/' && value.back() == '/')
    return s.rules.allow_pattern(value.substr(1, value.size() - 2));
  if (value.empty()) return Error("allow needs a value");
  s.rules.allow_value(value);
  return Status::success();
}

} // namespace

GuardSettings parse_guard_settings(std::string_view file_text) {
  GuardSettings s;
  // A bad line is recorded and skipped; the lines after it still apply, so one typo does not
  // disable the other rules.
  for (const SettingLine& line : setting_lines(file_text))
    if (auto st = apply_line(line, s); !st)
      s.problems.push_back(std::string(kGuardFileName) + " line " + std::to_string(line.number) + ": " +
                           st.error().message());
  return s;
}

GuardSettings load_guard_settings(const std::optional<std::string>& config_dir) {
  const auto text = read_guard_file(config_dir);
  return text ? parse_guard_settings(*text) : GuardSettings{};
}

bool scan_enabled_in(std::string_view file_text) { return parse_guard_settings(file_text).scan_enabled; }

bool secret_scan_enabled(const std::optional<std::string>& config_dir) {
  return load_guard_settings(config_dir).scan_enabled;
}

} // namespace vl
