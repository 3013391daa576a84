/*
 * Reads the optional service settings. load_service_config takes the first service.conf that
 * exists, the user folder's before the system folder's, reads it and hands the text to
 * parse_service_config, which accepts only url and token lines. Any fault makes the whole file
 * count for nothing, with one diagnostic line, rather than leaving half a configuration.
 */
#include "engine/service_config.h"

#include "common/diag.h"
#include "common/files.h"
#include "common/settings_file.h"
#include "common/text.h"
#include "engine/endpoints.h"

namespace vl {

Result<ServiceConfig> parse_service_config(std::string_view text) {
  ServiceConfig cfg;
  for (const SettingLine& line : setting_lines(text)) {
    const auto where = "line " + std::to_string(line.number);
    if (!line.has_equals) return Error(where + ": expected \"name = value\"");
    const std::string name(line.name);
    // A comment may follow a value.
    const std::string value(trim_unicode(line.value.substr(0, line.value.find('#'))));
    if (value.empty()) return Error(where + ": " + name + " has no value");
    if (name == "url") {
      if (auto s = check_endpoint(value); !s) return Error(where + ": url: " + s.error().message());
      if (!valid_header_value(value)) return Error(where + ": url holds control characters");
      cfg.url = value;
    } else if (name == "token") {
      if (!valid_header_value(value)) return Error(where + ": token holds control characters");
      cfg.token = value;
    } else {
      // An unknown name fails the whole file, so a misspelled key is reported, not ignored.
      return Error(where + ": unknown setting \"" + name + "\"");
    }
  }
  return cfg;
}

std::optional<ServiceConfig> load_service_config(const std::optional<std::string>& user_dir,
                                                 const std::string& system_dir) {
  std::string path;
  // An absent user folder is skipped. A user file that exists hides the system one even if it
  // cannot be read.
  for (const auto& dir : {user_dir.value_or(""), system_dir}) {
    if (dir.empty()) continue;
    const std::string p = path_join(dir, kServiceConfName);
    // A file that exists but cannot be opened must still be reported.
    if (file_exists(p)) {
      path = p;
      break;
    }
  }
  if (path.empty()) return std::nullopt;
  auto text = read_small_file(path);
  if (!text) {
    diag("[service] cannot read " + path + ": " + text.error().message() + "; using the built-in service URL");
    return std::nullopt;
  }
  auto cfg = parse_service_config(*text);
  if (!cfg) {
    diag("[service] cannot parse " + path + ": " + cfg.error().message() + "; using the built-in service URL");
    return std::nullopt;
  }
  return *cfg;
}

} // namespace vl
