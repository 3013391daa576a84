#include "platform/linux/logic/key_names.h"

#include <string_view>
#include <utility>

namespace vl {

std::string keysym_name_of(const std::string& named_key) {
  static constexpr std::pair<std::string_view, std::string_view> kDiffer[] = {
      {"Enter", "Return"}, {"Space", "space"}, {"Backspace", "BackSpace"}};
  for (const auto& [ours, keysym] : kDiffer)
    if (named_key == ours) return std::string(keysym);
  return named_key;
}

} // namespace vl
