#include "core/commands.h"

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "core/app.h"
#include "core/cursor_bounds.h"
#include "engine/enhancer.h"
#include "engine/provider_settings.h"
#include "engine/user_presets.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/hotkey_registry.h"
#include "hotkey/paste_back.h"
#include "keystore/key_commands.h"

namespace vl {

namespace {
// Pages get the outermost message only, bounded: a whole error page never reaches a toast.
Error for_page(const Error& e) { return Error(display_text(e.message())); }

Result<Json> from_status(const Status& s) {
  if (!s) return for_page(s.error());
  return Json(nullptr);
}
const std::vector<ArgSpec> kNone;
} // namespace

void enhance_text(Enhancer& enhancer, const std::string& text, const std::string& preset, Reply reply) {
  if (trim_unicode(text).empty()) return reply(Error("Enter some text to test."));
  enhancer.enhance(
      text, preset,
      [reply](Result<std::string> r) {
        if (!r) return reply(for_page(r.error()));
        reply(Json(std::move(*r)));
      },
      Enhancer::Announce::Quiet);
}

void register_commands(CommandRouter& router, Platform& p, Enhancer& enhancer, KeyCommands& keys,
                       HotkeyRegistry& hotkeys) {
  // Hotkey bindings.
  router.add_sync("get_hotkey", kNone, [&](const Json&) -> Result<Json> { return Json(hotkeys.get_hotkey()); });
  router.add_sync("set_hotkey", {{"binding", ArgType::String}},
                  [&](const Json& a) { return from_status(hotkeys.set_hotkey(a["binding"].get<std::string>())); });
  router.add_sync("unregister_hotkey_for_recording", kNone, [&](const Json&) -> Result<Json> {
    hotkeys.unregister_for_recording();
    return Json(nullptr);
  });
  router.add_sync("restore_hotkey_after_recording", kNone,
                  [&](const Json&) { return from_status(hotkeys.restore_after_recording()); });
  // Where a portal owns the binding: the trigger the desktop assigned ("" where none).
  router.add_sync("get_hotkey_trigger", kNone,
                  [&](const Json&) -> Result<Json> { return Json(p.hotkeys.assigned_trigger()); });

  // Enhancement test and the key.
  router.add_async(
      "enhance_text", {{"text", ArgType::String}, {"preset", ArgType::String}}, [&](const Json& a, Reply reply) {
        enhance_text(enhancer, a["text"].get<std::string>(), a["preset"].get<std::string>(), std::move(reply));
      });
  router.add_async("set_anthropic_key", {{"key", ArgType::String}}, [&](const Json& a, Reply reply) {
    keys.set_anthropic_key(a["key"].get<std::string>(), [reply](Status s) { reply(from_status(s)); });
  });
  // These wait on the credential store (an unlock prompt, a hung Secret Service): never on
  // the UI thread.
  router.add_async("has_anthropic_key", kNone,
                   [&](const Json&, Reply reply) { reply(Json(keys.has_anthropic_key())); });
  router.add_async("anthropic_key_preview", kNone, [&](const Json&, Reply reply) {
    auto preview = keys.anthropic_key_preview();
    reply(preview ? Json(*preview) : Json(nullptr));
  });
  // The user's own presets as the folder holds them now; they run with the user's own key or
  // model, never through the hosted service, which runs only the built-in ones.
  router.add_async("list_user_presets", kNone, [&](const Json&, Reply reply) {
    Json names = Json::array();
    if (const auto dir = config_dir())
      for (const auto& preset : load_user_presets(*dir).presets) names.push_back(preset.name);
    const Provider chosen = load_provider_settings(config_dir()).provider;
    const bool usable = chosen == Provider::OpenAi || (chosen != Provider::Hosted && keys.has_anthropic_key());
    reply(Json{{"presets", std::move(names)}, {"usable", usable}});
  });
  router.add_async("debug_key_state", kNone, [&](const Json&, Reply reply) { reply(Json(keys.debug_key_state())); });

  // Clipboard.
  router.add_sync("clear_clipboard", kNone,
                  [&](const Json&) { return from_status(clear_clipboard(*p.desktop.clipboard)); });

  // Windows and overlay.
  router.add_sync("show_progress_overlay", kNone, [&](const Json&) -> Result<Json> {
    p.windows.overlay_on_all_workspaces();
    if (!p.windows.show_overlay()) diag("[overlay] progress window not found");
    return Json(nullptr);
  });
  router.add_sync("hide_progress_overlay", kNone, [&](const Json&) -> Result<Json> {
    p.windows.hide_overlay();
    return Json(nullptr);
  });
  router.add_sync("get_cursor_screen_bounds", kNone, [&](const Json&) -> Result<Json> {
    auto info = p.windows.cursor_and_monitors();
    if (!info) return Error("cursor_position: " + info.error().message());
    auto b = choose_cursor_bounds(*info);
    if (!b) return b.error();
    Json o; // ordered: members serialise in declaration order
    o["x"] = b->x;
    o["y"] = b->y;
    o["width"] = b->width;
    o["height"] = b->height;
    o["scale"] = b->scale;
    o["cursor_x"] = b->cursor_x;
    o["cursor_y"] = b->cursor_y;
    return o;
  });
  router.add_sync("open_accessibility_settings", kNone, [&](const Json&) -> Result<Json> {
    // Fixed argument list, no shell: the desktop's accessibility panel.
    if (p.desktop.accessibility_settings.empty()) return Json(nullptr);
    return from_status(p.windows.spawn_detached(p.desktop.accessibility_settings));
  });
  router.add_sync("check_accessibility_granted", kNone, [](const Json&) -> Result<Json> { return Json(true); });

  // The settings page warns about the session only when it has no way to type keys.
  router.add_sync("platform_info", kNone,
                  [info = p.desktop.platform_info](const Json&) -> Result<Json> { return Json(info); });
  // What is missing and what the user can do about it.
  router.add_sync("platform_advice", kNone, [&p](const Json&) -> Result<Json> {
    const bool no_tray = p.tray_missing && p.tray_missing();
    return Json{{"notice", p.desktop.advice.notice},
                {"binding", p.desktop.advice.binding},
                {"tray", no_tray ? p.desktop.advice.tray : ""},
                {"shortcuts", p.desktop.advice.shortcuts}};
  });
}

} // namespace vl
