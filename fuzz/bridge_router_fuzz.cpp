// Any text a page posts gives a reply or an error text, exactly once, never a crash: the
// bridge decoder, the command router's argument checks over the page commands' argument
// lists, and the window operations' number checks. Bodies read their arguments the way the
// real ones do, so a check that lets a wrong type through fails here.
#include <string>

#include "common/text.h"
#include "core/bridge_codec.h"
#include "core/command_router.h"
#include "fuzz/check.h"

namespace {

class InlineTasks final : public vl::TaskRunner {
public:
  void spawn(std::function<void()> task) override { task(); }
};

const vl::CommandRouter& router() {
  static InlineTasks tasks;
  static vl::CommandRouter r = [] {
    using vl::ArgType;
    using vl::Json;
    vl::CommandRouter out(tasks);
    const auto strings = [](std::vector<vl::ArgSpec> specs) {
      return [specs](const Json& a) -> vl::Result<Json> {
        std::string all;
        for (const auto& s : specs) {
          VL_PROPERTY(a.is_object() && a.contains(s.name) && a.at(s.name).is_string(), "only checked arguments arrive");
          all += a[s.name].get<std::string>();
        }
        return Json(all);
      };
    };
    for (const char* name : {"get_hotkey", "unregister_hotkey_for_recording", "restore_hotkey_after_recording",
                             "has_anthropic_key", "anthropic_key_preview", "debug_key_state", "clear_clipboard",
                             "show_progress_overlay", "hide_progress_overlay", "get_cursor_screen_bounds",
                             "open_accessibility_settings", "check_accessibility_granted"})
      out.add_sync(name, {}, [](const Json&) -> vl::Result<Json> { return Json(nullptr); });
    out.add_sync("set_hotkey", {{"binding", ArgType::String}}, strings({{"binding", ArgType::String}}));
    const std::vector<vl::ArgSpec> enhance{{"text", ArgType::String}, {"preset", ArgType::String}};
    out.add_async("enhance_text", enhance, [f = strings(enhance)](const Json& a, vl::Reply reply) { reply(f(a)); });
    const std::vector<vl::ArgSpec> key{{"key", ArgType::String}};
    out.add_async("set_anthropic_key", key, [f = strings(key)](const Json& a, vl::Reply reply) { reply(f(a)); });
    return out;
  }();
  return r;
}

void check_text(const std::string& s) {
  VL_PROPERTY(!s.empty(), "an error has a text");
  VL_PROPERTY(vl::utf8_valid(s), "an error text is valid UTF-8");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  using vl::BridgeMessage;
  const auto msg = vl::parse_bridge_message(fuzz_text(data, size));
  if (!msg) {
    check_text(msg.error().message());
    return 0;
  }
  VL_PROPERTY(msg->args.is_object(), "arguments are an object");
  if (msg->kind == BridgeMessage::Kind::Window) {
    for (const char* n : {"x", "y", "width", "height"}) {
      const auto v = vl::window_arg(msg->args, n);
      if (!v) check_text(v.error().message());
    }
    return 0;
  }
  int replies = 0;
  router().dispatch(msg->name, msg->args, [&](vl::Result<vl::Json> r) {
    ++replies;
    if (!r) check_text(r.error().message());
  });
  VL_PROPERTY(replies == 1, "exactly one reply");
  return 0;
}
