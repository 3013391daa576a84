#include "engine/guard_settings.h"

#include <fstream>
#include <sstream>

#include "common/text.h"

namespace vl {

namespace {

std::optional<std::string> read_guard_file(const std::optional<std::string>& config_dir) {
  if (!config_dir) return std::nullopt;
  std::ifstream f(*config_dir + "/" + kGuardFileName, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

std::optional<bool> switch_value(std::string_view value) {
  const std::string v = ascii_lower(trim_unicode(value));
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  return std::nullopt;
}

// One line; an error says why it was skipped.
Status apply_line(std::string_view line, GuardSettings& s) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return Error("expected secret_scan = off, rule NAME = REGEX or allow = VALUE");
  const std::string_view key = trim_unicode(line.substr(0, eq));
  const std::string_view value = trim_unicode(line.substr(eq + 1));
  if (key == "secret_scan") {
    // A comment may follow the switch.
    const auto on = switch_value(value.substr(0, value.find('#')));
    if (!on) return Error("secret_scan is on or off");
    s.scan_enabled = *on;
    return Status::success();
  }
  if (key.rfind("rule ", 0) == 0) {
    if (value.empty()) return Error("the rule has no pattern");
    return s.rules.add_rule(trim_unicode(key.substr(5)), value);
  }
  if (key != "allow") return Error("expected secret_scan = off, rule NAME = REGEX or allow = VALUE");
  if (value.size() >= 2 && value.front() == '/' && value.back() == '/')
    return s.rules.allow_pattern(value.substr(1, value.size() - 2));
  if (value.empty()) return Error("allow needs a value");
  s.rules.allow_value(value);
  return Status::success();
}

} // namespace

GuardSettings parse_guard_settings(std::string_view file_text) {
  GuardSettings s;
  std::istringstream in{std::string(file_text)};
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    const std::string_view l = trim_unicode(line);
    if (l.empty() || l.front() == '#') continue;
    if (auto st = apply_line(l, s); !st)
      s.problems.push_back(std::string(kGuardFileName) + " line " + std::to_string(n) + ": " + st.error().message());
  }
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
