// The event script carries the payload exactly: its argument, read as JSON, is the payload;
// and the script never contains "</" nor a raw U+2028/U+2029.
// Input: first byte even → the rest is a string payload; odd → the rest is JSON text.
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "core/bridge_codec.h"
#include "fuzz/check.h"

namespace {

constexpr std::string_view kPrefix = "window.__veltrikDispatch && window.__veltrikDispatch(\"enhance:done\", ";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz_text(data + 1, size - 1);
  nlohmann::json payload;
  if (data[0] % 2 == 0) {
    if (!vl::utf8_valid(rest)) return 0; // payloads are built from valid text
    payload = std::string(rest);
  } else {
    payload = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) return 0;
  }
  const std::string script = vl::event_script("enhance:done", payload);
  VL_PROPERTY(script.find("</") == std::string::npos, "no </ in the script");
  VL_PROPERTY(script.find("\u2028") == std::string::npos, "no raw U+2028");
  VL_PROPERTY(script.find("\u2029") == std::string::npos, "no raw U+2029");
  VL_PROPERTY(script.starts_with(kPrefix) && script.ends_with(")"), "script shape");
  const std::string arg = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 1);
  const auto back = nlohmann::json::parse(arg, nullptr, /*allow_exceptions=*/false);
  VL_PROPERTY(!back.is_discarded(), "the argument is JSON");
  VL_PROPERTY(back == payload, "the argument is the payload");
  return 0;
}
