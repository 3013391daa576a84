/*
 * Turns chord text such as "ctrl+shift+c" into a KeyChord, and chords.conf lines (NAME COPY PASTE)
 * into rules held by a ChordTable, which lookup searches for the focused window. load_chord_table
 * ties these together: a missing file, an unreadable one or one that fails to parse falls back to
 * the built-in rules alone, and the last two cases report one diag line. Rule names from the file
 * and built-in names are lowercased, and lookup lowercases the window's names, so matching ignores
 * ASCII case. Rules are searched in order with user rules first, so a user's rule shadows a
 * built-in rule of the same name.
 */
#include "hotkey/app_chords.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "hotkey/keys.h"

namespace vl {
namespace {

// Matches lowercase names only, because parse_key_chord lowercases each part first; "meta" means
// Alt here, not Super.
std::optional<ModifierKey> modifier_named(const std::string& n) {
  if (n == "ctrl" || n == "control") return ModifierKey::Control;
  if (n == "shift") return ModifierKey::Shift;
  if (n == "alt" || n == "meta") return ModifierKey::Alt;
  if (n == "super") return ModifierKey::Super;
  return std::nullopt;
}

// A token that decodes as exactly one non-NUL character is the key as written. A single byte is
// lowercased ("C" becomes "c"), while a multi-byte character is kept as is. Any longer token, such
// as "Insert", is looked up by chord_key_of.
std::optional<std::string> key_named(std::string_view token) {
  size_t len = 0;
  if (!token.empty() && utf8_decode(token, 0, len) != 0 && len == token.size()) {
    // A letter is given as the key, typed without Shift.
    return token.size() == 1 ? ascii_lower(token) : std::string(token);
  }
  return chord_key_of(token);
}

std::string modifier_text(ModifierKey m) {
  switch (m) {
  case ModifierKey::Control: return "ctrl";
  case ModifierKey::Shift: return "shift";
  case ModifierKey::Alt: return "alt";
  case ModifierKey::Super: return "super";
  // Never parsed from a chord; named for completeness.
  case ModifierKey::ShiftR: return "shift_r";
  case ModifierKey::ControlR: return "ctrl_r";
  case ModifierKey::AltR: return "alt_r";
  case ModifierKey::SuperR: return "super_r";
  case ModifierKey::Level3: return "level3";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// The chords that ChordTable::standard hands to every window without a rule.
const KeyChord kCtrlC{{ModifierKey::Control}, "c"};
const KeyChord kCtrlV{{ModifierKey::Control}, "v"};
// Splits on whitespace, so a run of spaces or tabs counts as one separator.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

} // namespace

// Splits the text on '+': every part except the last must be a modifier, and the last part is the
// key. "ctrl++" gives the parts "ctrl" and "+", because the second '+' stands last on its own.
Result<KeyChord> parse_key_chord(std::string_view text) {
  KeyChord chord;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    // A "+" standing last on its own is the plus key itself ("ctrl++").
    if (plus == start && plus + 1 == text.size()) {
      parts.emplace_back("+");
      break;
    }
    parts.emplace_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  // A repeated modifier is kept once, at its first position; the stored order is the press order,
  // so "shift+ctrl+c" presses Shift and then Control.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier_named(ascii_lower(parts[i]));
    if (!m) return Error("unknown modifier \"" + parts[i] + "\" in \"" + std::string(text) + "\"");
    if (std::find(chord.mods.begin(), chord.mods.end(), *m) == chord.mods.end()) chord.mods.push_back(*m);
  }
  // parts always has at least one entry, because the split loop adds a part before it breaks.
  auto key = key_named(parts.back());
  if (!key) return Error("unknown key \"" + parts.back() + "\" in \"" + std::string(text) + "\"");
  chord.key = *key;
  return chord;
}

// Writes the modifiers in stored order, each followed by '+', then the key: {Control, Shift} with
// "c" gives "ctrl+shift+c", which parse_key_chord reads back to the same chord.
std::string chord_text(const KeyChord& chord) {
  std::string out;
  for (ModifierKey m : chord.mods) out += modifier_text(m) + "+";
  return out + chord.key;
}

Result<std::vector<AppChordRule>> parse_chords_conf(std::string_view text) {
  std::vector<AppChordRule> rules;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Everything from the first '#' onward is dropped, so a chord in this file cannot contain a
    // '#' key.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    auto words = split_words(line);
    if (words.empty()) continue;
    if (words.size() != 3)
      return Error(where + "expected NAME COPY PASTE, found " + std::to_string(words.size()) + " words");
    const std::string& name = words[0];
    AppChords chords;
    // "primary" in the COPY column, in any case, leaves copy empty, which means the application
    // copies through the highlighted-text buffer.
    if (ascii_lower(words[1]) != "primary") {
      auto copy = parse_key_chord(words[1]);
      if (!copy) return Error(where + copy.error().message());
      chords.copy = *copy;
    }
    auto paste = parse_key_chord(words[2]);
    if (!paste) return Error(where + paste.error().message());
    chords.paste = *paste;
    // The name is lowercased here so that lookup's lowercase comparison can match it.
    rules.push_back({ascii_lower(name), std::move(chords)});
  }
  return rules;
}

// User rules fill the front of rules_ and built-in rules are appended after them, so lookup's
// first-match search prefers the user's rule.
ChordTable::ChordTable(std::vector<AppChordRule> builtin, std::vector<AppChordRule> user_rules)
    : rules_(std::move(user_rules)) {
  for (AppChordRule& r : builtin) {
    r.name = ascii_lower(r.name); // a platform may spell names as its system shows them
    rules_.push_back(std::move(r));
  }
}

const AppChords& ChordTable::standard() {
  static const AppChords chords{kCtrlC, kCtrlV};
  return chords;
}

const AppChords& ChordTable::lookup(const FocusedWindow& window) const {
  // An empty app or class never matches, not even a rule with an empty name; both are compared
  // lowercased.
  const std::string app = ascii_lower(window.app), klass = ascii_lower(window.window_class);
  for (const AppChordRule& r : rules_)
    if ((!app.empty() && r.name == app) || (!klass.empty() && r.name == klass)) return r.chords;
  return standard();
}

ChordTable load_chord_table(const std::string& path, const std::vector<AppChordRule>& builtin,
                            const std::function<void(std::string_view)>& diag) {
  // A missing file is not an error and gives no diagnostic.
  if (!file_exists(path)) return ChordTable(builtin); // no file: the built-in rules
  const auto text = read_small_file(path);
  if (!text) {
    diag("[chords] " + path + ": could not be read; using the built-in chords");
    return ChordTable(builtin);
  }
  auto rules = parse_chords_conf(*text);
  if (!rules) {
    diag("[chords] " + path + ": " + rules.error().message() + "; using the built-in chords");
    return ChordTable(builtin);
  }
  return ChordTable(builtin, std::move(*rules));
}

} // namespace vl
