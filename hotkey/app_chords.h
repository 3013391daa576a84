#pragma once
// Which keys make the focused application copy and paste. Most programs take Control+C
// and Control+V; terminals take Control+Shift+C/V (Control+C would interrupt the program
// running in them), and xterm-like terminals copy and paste only through the highlighted-text
// buffer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "hotkey/ports.h"

namespace vl {

// Modifiers held around one key, pressed in order and released in reverse.
struct KeyChord {
  std::vector<ModifierKey> mods;
  // One character ("c", as typed without Shift) or a named key: Insert, Delete, Enter, Tab,
  // Space, Backspace.
  std::string key;
  bool operator==(const KeyChord&) const = default;
};

struct AppChords {
  // Empty: the application has no copy key; its highlighted text is read from the
  // highlighted-text buffer and the paste chord pastes that buffer.
  std::optional<KeyChord> copy;
  KeyChord paste;
  bool uses_primary() const { return !copy.has_value(); }
  bool operator==(const AppChords&) const = default;
};

// "ctrl+shift+c", "shift+Insert". Errors name what is wrong.
Result<KeyChord> parse_key_chord(std::string_view text);
std::string chord_text(const KeyChord& chord);

struct AppChordRule {
  // Matched against FocusedWindow's `app` or `window_class`, ignoring case.
  std::string name;
  AppChords chords;
};

// Lines "NAME COPY PASTE"; '#' starts a comment. Errors name the line.
Result<std::vector<AppChordRule>> parse_chords_conf(std::string_view text);

class ChordTable {
public:
  // Control+C / Control+V for every window.
  ChordTable() = default;
  // The platform's built-in rules (its terminals), after the user's rules, which replace a
  // built-in rule for the same name.
  explicit ChordTable(std::vector<AppChordRule> builtin, std::vector<AppChordRule> user_rules = {});

  // Control+C / Control+V unless a rule names the window's application or class.
  const AppChords& lookup(const FocusedWindow& window) const;

  static const AppChords& standard();

private:
  std::vector<AppChordRule> rules_;
};

inline constexpr const char* kChordsFileName = "chords.conf";

// Reads `path` when it exists. A file that cannot be read or parsed gives one diagnostic
// line and the built-in rules alone.
ChordTable load_chord_table(const std::string& path, const std::vector<AppChordRule>& builtin,
                            const std::function<void(std::string_view)>& diag);

} // namespace vl
