#include <gtest/gtest.h>

#include "unit/hotkey/hotkey_registry_fixture.h"

namespace vl {
namespace {

using Lines = std::vector<std::string>;

TEST_F(HotkeyRegistryTest, EquivalentTextsRegisterTheSameCombination) {
  auto reg = make();
  ASSERT_TRUE(reg.register_hotkey("CommandOrControl+Alt+KeyP").ok());
  ASSERT_TRUE(reg.register_hotkey("Ctrl+Alt+P").ok());
  // Registering what is registered unregisters it first.
  EXPECT_EQ(log.entries(), (Lines{"hotkey: register Control+Alt+KeyP", "hotkey: unregister Control+Alt+KeyP",
                                  "hotkey: register Control+Alt+KeyP"}));
  EXPECT_EQ(registered(), "Control+Alt+KeyP");
}

TEST_F(HotkeyRegistryTest, RegisteredHandlerIsTheOneGiven) {
  auto reg = make();
  ASSERT_TRUE(reg.register_hotkey("F9").ok());
  EXPECT_EQ(registered(), "F9");
  service.active.at("F9")(HotkeyState::Released);
  EXPECT_EQ(presses, std::vector<HotkeyState>{HotkeyState::Released});
}

TEST_F(HotkeyRegistryTest, ParseErrorChangesNothing) {
  auto reg = make();
  ASSERT_TRUE(reg.register_hotkey("Ctrl+Alt+P").ok());
  log.clear();
  Status st = reg.set_hotkey("Ctrl+Foo");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Unknown key code: Foo");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(registered(), "Control+Alt+KeyP");
  EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(HotkeyRegistryTest, SetHotkeySavesTheTrimmedTextWithoutNewline) {
  auto reg = make();
  ASSERT_TRUE(reg.set_hotkey("  Shift + Win + F9  ").ok());
  EXPECT_EQ(registered(), "Shift+Super+F9");
  EXPECT_EQ(saved(), "Shift + Win + F9");
  EXPECT_EQ(reg.get_hotkey(), "Shift + Win + F9");
}

TEST_F(HotkeyRegistryTest, SetHotkeyOfOnlySpacesKeepsTheRegistration) {
  auto reg = make();
  ASSERT_TRUE(reg.set_hotkey("Ctrl+Alt+P").ok());
  log.clear();
  Status st = reg.set_hotkey(" \t ");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Empty hotkey binding.");
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(registered(), "Control+Alt+KeyP");
}

TEST_F(HotkeyRegistryTest, RefusedCombinationLeavesNoneRegisteredAndRestoreBringsBackTheSaved) {
  auto reg = make();
  ASSERT_TRUE(reg.set_hotkey("Ctrl+Shift+K").ok());
  service.held_elsewhere = {"Control+Alt+KeyJ"};
  Status st = reg.set_hotkey("Ctrl+Alt+J");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Failed to register Ctrl+Alt+J: combination held by another client");
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_TRUE(service.active.empty());
  EXPECT_EQ(reg.get_hotkey(), "Ctrl+Shift+K");
  EXPECT_EQ(saved(), "Ctrl+Shift+K");

  ASSERT_TRUE(reg.restore_after_recording().ok());
  EXPECT_EQ(registered(), "Control+Shift+KeyK");
}

TEST_F(HotkeyRegistryTest, FailedUnregisterIsIgnored) {
  auto reg = make();
  ASSERT_TRUE(reg.register_hotkey("F9").ok());
  service.unregister_error = Error("no such grab");
  EXPECT_TRUE(reg.register_hotkey("F10").ok());
  EXPECT_EQ(registered(), "F10");
}

TEST_F(HotkeyRegistryTest, PreviousBindingTakenMeanwhileIsReportedWithTheSaveError) {
  auto reg = make([] { return std::optional<std::string>(); });
  ASSERT_TRUE(reg.register_hotkey("Ctrl+Shift+K").ok());
  service.held_elsewhere = {"Control+Shift+KeyK"};
  Status st = reg.set_hotkey("F9");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "config dir unavailable; the previous hotkey could not be registered again: combination held by another "
            "client");
  EXPECT_EQ(registered(), std::nullopt);
  EXPECT_TRUE(service.active.empty());
}

TEST_F(HotkeyRegistryTest, SavedTextIsTrimmedAndBlankOrBadFilesCountAsNone) {
  auto reg = make();
  EXPECT_EQ(reg.hotkey_file_path(), dir + "/hotkey.txt");
  EXPECT_EQ(reg.load_saved_binding(), std::nullopt); // missing
  EXPECT_EQ(reg.get_hotkey(), "CommandOrControl+Alt+KeyP");
  save(" \n\t\r\n");
  EXPECT_EQ(reg.load_saved_binding(), std::nullopt);
  EXPECT_EQ(reg.get_hotkey(), "CommandOrControl+Alt+KeyP");
  save("Ctrl+\xff");
  EXPECT_EQ(reg.get_hotkey(), "CommandOrControl+Alt+KeyP");
  save("\n Ctrl + Foo \n"); // returned unparsed
  EXPECT_EQ(reg.load_saved_binding(), "Ctrl + Foo");
}

TEST_F(HotkeyRegistryTest, UnregisterForRecordingTwice) {
  auto reg = make();
  ASSERT_TRUE(reg.register_hotkey("Ctrl+Alt+P").ok());
  reg.unregister_for_recording();
  reg.unregister_for_recording();
  EXPECT_EQ(log.entries(), (Lines{"hotkey: register Control+Alt+KeyP", "hotkey: unregister Control+Alt+KeyP"}));
  EXPECT_EQ(registered(), std::nullopt);
  ASSERT_TRUE(reg.restore_after_recording().ok()); // nothing saved: the default
  EXPECT_EQ(registered(), "Control+Alt+KeyP");
}

// Typing keys with no modifier or Shift only are refused everywhere a binding is registered;
// function keys alone and any key with Ctrl, Alt or Super are allowed.
TEST_F(HotkeyRegistryTest, BindingsThatWouldTakeATypingKeyAreRefused) {
  struct Case {
    const char* binding;
    bool refused;
  } cases[] = {
      {"Space", true},
      {"Enter", true},
      {"Return", true},
      {"Tab", true},
      {"Escape", true},
      {"Esc", true},
      {"A", true},
      {"KeyQ", true},
      {"7", true},
      {"Digit0", true},
      {"Slash", true},
      {"Shift+Space", true},
      {"Shift+KeyA", true},
      {"Shift+Digit1", true},
      {"Shift+Enter", true},
      {"F1", false},
      {"F12", false},
      {"Shift+F9", false},
      {"Ctrl+Space", false},
      {"Alt+KeyA", false},
      {"Super+Digit1", false},
      {"Ctrl+Shift+Tab", false},
  };
  auto reg = make();
  ASSERT_TRUE(reg.set_hotkey("Ctrl+Alt+P").ok());
  for (const auto& c : cases) {
    log.clear();
    Status st = reg.set_hotkey(c.binding);
    EXPECT_EQ(st.ok(), !c.refused) << c.binding;
    if (c.refused) {
      EXPECT_EQ(st.error().message(), "Refused " + std::string(c.binding) +
                                          ": without Ctrl, Alt or Super it would take that key from every application");
      EXPECT_EQ(log.entries(), Lines{}) << "nothing unregistered or grabbed for " << c.binding;
      EXPECT_EQ(saved(), "Ctrl+Alt+P") << c.binding;
    } else {
      EXPECT_EQ(saved(), c.binding);
      ASSERT_TRUE(reg.set_hotkey("Ctrl+Alt+P").ok());
    }
  }
  EXPECT_EQ(registered(), "Control+Alt+KeyP");
  EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "hotkey.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

struct StartupCase {
  const char* name;
  std::optional<std::string> file;
  std::set<std::string> held_elsewhere;
  Lines expected; // diag lines and service calls, in order
};

class StartupRegistration : public HotkeyRegistryTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupRegistration, SavedOrDefaultWithOneFallback) {
  if (GetParam().file) save(*GetParam().file);
  service.held_elsewhere = GetParam().held_elsewhere;
  auto reg = make();
  reg.register_at_startup([this](std::string_view line) { log.add("diag: " + std::string(line)); });
  EXPECT_EQ(log.entries(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRegistration,
    ::testing::Values(
        StartupCase{"NoFile", std::nullopt, {}, {"hotkey: register Control+Alt+KeyP"}},
        StartupCase{"BlankFile", " \n", {}, {"hotkey: register Control+Alt+KeyP"}},
        StartupCase{"Saved", "Shift + Win + F9", {}, {"hotkey: register Shift+Super+F9"}},
        StartupCase{"SavedRefused",
                    "Shift+F9",
                    {"Shift+F9"},
                    {"hotkey: register Shift+F9 refused",
                     "diag: Failed to register saved hotkey 'Shift+F9': Failed to register Shift+F9: combination "
                     "held by another client. Trying default…",
                     "hotkey: register Control+Alt+KeyP"}},
        StartupCase{"SavedUnparsable",
                    "Ctrl+Foo",
                    {},
                    {"diag: Failed to register saved hotkey 'Ctrl+Foo': Unknown key code: Foo. Trying default…",
                     "hotkey: register Control+Alt+KeyP"}},
        // A saved binding that would take a typing key is ignored like an unparsable one.
        StartupCase{"SavedTypingKeyAlone",
                    "Space",
                    {},
                    {"diag: Failed to register saved hotkey 'Space': Refused Space: without Ctrl, Alt or Super it "
                     "would take that key from every application. Trying default…",
                     "hotkey: register Control+Alt+KeyP"}},
        StartupCase{"SavedShiftLetter",
                    "Shift+KeyA",
                    {},
                    {"diag: Failed to register saved hotkey 'Shift+KeyA': Refused Shift+KeyA: without Ctrl, Alt or "
                     "Super it would take that key from every application. Trying default…",
                     "hotkey: register Control+Alt+KeyP"}},
        // The default is tried a second time even when it was the one refused; then silence.
        StartupCase{"DefaultRefusedTwice",
                    std::nullopt,
                    {"Control+Alt+KeyP"},
                    {"hotkey: register Control+Alt+KeyP refused",
                     "diag: Failed to register saved hotkey 'CommandOrControl+Alt+KeyP': Failed to register "
                     "CommandOrControl+Alt+KeyP: combination held by another client. Trying default…",
                     "hotkey: register Control+Alt+KeyP refused"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vl
