// What a save reports and leaves on a POSIX file system: the system's own words, modes.
#include <sys/stat.h>
#include <unistd.h>

#include "unit/hotkey/hotkey_registry_fixture.h"

namespace vl {
namespace {

// A binding that cannot be saved is not kept either: the previous one is registered again,
// so the desktop and the file never disagree. While recording had suspended the binding,
// "previous" is the saved one, or the default.
TEST_F(HotkeyRegistryTest, FailedSaveRegistersThePreviousBindingAgain) {
  enum class Break { NoConfigDir, FileInPlaceOfTheFolder, ReadOnlyFolder };
  struct Row {
    const char* name;
    Break how;
    bool suspended;
    std::string error;
    std::string live_after;
  } rows[] = {
      {"no config dir", Break::NoConfigDir, false, "config dir unavailable", "Control+Shift+KeyK"},
      {"no config dir, while recording", Break::NoConfigDir, true, "config dir unavailable", "Control+Alt+KeyP"},
      {"a file in the folder's place", Break::FileInPlaceOfTheFolder, false, "Not a directory (os error 20)",
       "Control+Shift+KeyK"},
      {"read-only folder", Break::ReadOnlyFolder, false, "Permission denied (os error 13)", "Control+Shift+KeyK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Root writes into read-only folders anyway.
    if (row.how == Break::ReadOnlyFolder && ::geteuid() == 0) continue;
    fs::remove_all(root + "/config");
    bool no_dir = row.how == Break::NoConfigDir;
    auto reg = make([&] { return no_dir ? std::optional<std::string>() : std::optional<std::string>(dir); });
    if (row.how == Break::FileInPlaceOfTheFolder) std::ofstream(root + "/config") << "a file where a folder should be";
    if (row.how == Break::ReadOnlyFolder) {
      fs::create_directories(root + "/config");
      fs::permissions(root + "/config", fs::perms::owner_read | fs::perms::owner_exec);
    }
    ASSERT_TRUE(reg.register_hotkey("Ctrl+Shift+K").ok());
    if (row.suspended) reg.unregister_for_recording();
    presses.clear();

    Status st = reg.set_hotkey("F9");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), row.error);
    EXPECT_EQ(registered(), row.live_after);
    EXPECT_EQ(service.active.count("F9"), 0u);
    ASSERT_EQ(service.active.count(row.live_after), 1u);
    service.active[row.live_after](HotkeyState::Pressed); // the old binding still fires
    EXPECT_EQ(presses, std::vector<HotkeyState>{HotkeyState::Pressed});
    EXPECT_EQ(saved(), std::nullopt);
    std::error_code ignored;                                          // no folder in most rows
    fs::permissions(root + "/config", fs::perms::owner_all, ignored); // so TearDown can remove it
    reg.unregister_for_recording();
  }
}

TEST_F(HotkeyRegistryTest, SavingMakesThePrivateFolderTheKeyFileSharesUnderAnOpenUmask) {
  const mode_t old = ::umask(0);
  auto reg = make();
  const Status st = reg.set_hotkey("F9");
  ::umask(old);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

} // namespace
} // namespace vl
