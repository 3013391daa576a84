// parse → format → parse gives the same binding, and formatting is a fixed point.
#include "fuzz/check.h"
#include "hotkey/binding.h"

// An input that parse refuses ends the run once its message is checked. An accepted one must
// survive one format and parse unchanged, and formatting that result must give the same text
// again.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const auto first = vl::parse_binding(fuzz_text(data, size));
  if (!first) {
    VL_PROPERTY(!first.error().message().empty(), "a refusal has a message");
    return 0;
  }
  VL_PROPERTY(!first->key.empty(), "an accepted binding has a key");
  const std::string text = vl::format_binding(*first);
  const auto second = vl::parse_binding(text);
  VL_PROPERTY(second.ok(), "formatted text parses");
  VL_PROPERTY(*second == *first, "parse(format(b)) == b");
  VL_PROPERTY(vl::format_binding(*second) == text, "format is stable");
  return 0;
}
