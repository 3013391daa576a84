#pragma once
// What the hotkey run needs of the desktop. Implementations live under platform/.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "hotkey/binding.h"

namespace vl {

// Clipboard facility error texts, shared by every implementation.
inline constexpr const char* kClipEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kClipUnsupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* kClipOccupied =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kClipConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
// "Unknown error while interacting with the clipboard: {}"
std::string clipboard_unknown_error(const std::string& description);

struct ClipboardImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bytes; // encoded as the facility returns it (PNG where the desktop offers it)
};

// What a format holds, as the platform that read it knows.
enum class ClipboardForm { Other, Text, Image };

// Every target the clipboard offered, as raw bytes, in the order offered.
struct ClipboardTarget {
  std::string name; // the system's own name of the format: a MIME type or a native name
  std::string bytes;
  // Set: no bytes of its own; offered again as this form of the named target's data,
  // converted on request (the text in an older encoding, the image as BMP…).
  std::string alias_of = {};
  ClipboardForm form = ClipboardForm::Other;
};
using ClipboardContents = std::vector<ClipboardTarget>;

// What the owner offers now, sorted by the system's own rules: each list in offered order,
// without repeats and without formats that cannot be copied.
struct ClipboardOffer {
  std::vector<std::string> texts, images, others;
  // The text form read for a snapshot; its bytes (UTF-8) stand for every text form. Empty
  // when no text is offered.
  std::string text_form;
  // The one lossless image form read for a snapshot; empty when none is offered.
  std::string image_form;
};

// The system clipboard. Called from worker threads; every call is whole (opens and
// closes the clipboard for itself) and bounded in time. The primitives come first; how a
// snapshot is taken and put back is one policy over them (hotkey/clipboard_contents.h).
class Clipboard {
public:
  using Deadline = std::chrono::steady_clock::time_point;
  virtual ~Clipboard() = default;

  // What is offered now.
  virtual Result<ClipboardOffer> formats(Deadline deadline) = 0;
  // One format's bytes as offered (the text form as UTF-8).
  virtual Result<std::string> read(const std::string& format, Deadline deadline) = 0;
  // Offers exactly these targets (we own the clipboard afterwards): an alias is served as
  // its original's data, converted where its form needs it.
  virtual Status offer(const ClipboardContents& contents) = 0;
  virtual Status clear() = 0;
  // How many times another client has taken the clipboard since this object was made.
  virtual uint64_t foreign_takes() = 0;
  // How many times a reader has fetched data we offered (on either selection) since this
  // object was made: a paste, a clipboard manager's copy, our own reads included.
  virtual uint64_t reads_served() = 0;

  // The text and the image in the system's usual forms.
  virtual Result<std::string> read_text() = 0;
  virtual Result<ClipboardImage> read_image() = 0;
  virtual Status write_text(const std::string& text) = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;

  // A text that clipboard managers (CopyQ, Klipper, the system's history) keep out of their
  // history: offered under a private format only, marked as secret the way the system
  // knows. A text read fails while it is on the clipboard.
  virtual Status write_secret_text(const std::string& text) = 0;
  // The highlighted-text buffer some desktops keep beside the clipboard, used with terminals
  // that copy and paste only through it (xterm, urxvt). Unsupported where there is none.
  virtual Result<std::string> read_selection_text() { return Error(kClipUnsupported); }
  virtual Status write_selection_text(const std::string&) { return Error(kClipUnsupported); }
};

// Left-hand keys unless named otherwise; Level3 is ISO_Level3_Shift (AltGr).
enum class ModifierKey { Shift, Control, Alt, Super, ShiftR, ControlR, AltR, SuperR, Level3 };

// Synthetic keystrokes. Used on the UI thread only. Destroying it releases every key it
// pressed and has not released.
class KeyInjector {
public:
  virtual ~KeyInjector() = default;
  virtual Status modifier(ModifierKey key, bool press) = 0;
  // A key named by the character it types in the current layout (e.g. U'c').
  virtual Status character(char32_t ch, bool press) = 0;
  // A named key of a chord: Insert, Delete, Enter, Tab, Space or Backspace.
  virtual Status named_key(const std::string& name, bool press) = 0;
  // Sends what the injector held back to send as one batch (the whole chord at once, so no
  // other input lands between its keys). Injectors that send each key at once have nothing to do.
  virtual Status flush() { return {}; }
};

class KeyInjectorFactory {
public:
  virtual ~KeyInjectorFactory() = default;
  virtual std::unique_ptr<KeyInjector> create() = 0;
  // Called on the UI thread at a press, before the run: an error is a message for the user
  // (what keeps keys from being typed and what to do), and the run is not attempted.
  virtual Status ready() { return {}; }
};

// The window that has the keyboard focus, as the desktop names it.
struct FocusedWindow {
  uint64_t id = 0;
  std::string app;          // the application's own name (e.g. "xfce4-terminal", "WindowsTerminal.exe")
  std::string window_class; // the class of its window (e.g. "Xfce4-terminal"); may equal `app`
};

// Which window has the focus now. Used on the UI thread only.
class FocusProbe {
public:
  virtual ~FocusProbe() = default;
  virtual Result<FocusedWindow> focused() = 0;
};

// Whether any modifier key (either side of Shift, Control, Alt/Meta, Super/Hyper, or
// ISO_Level3_Shift) is down on any keyboard, the user's own included. UI thread only.
class ModifierProbe {
public:
  virtual ~ModifierProbe() = default;
  virtual bool any_down() = 0;
};

enum class HotkeyState { Pressed, Released };
using HotkeyHandler = std::function<void(HotkeyState)>;

// Global hotkey registration. Called on the UI thread; the handler is called there too.
class HotkeyService {
public:
  virtual ~HotkeyService() = default;
  // Fails with a readable text, e.g. when another client holds the combination.
  virtual Status register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) = 0;
  virtual Status unregister_hotkey(const ParsedBinding& binding) = 0;
  // Where the desktop owns the binding (a portal): the trigger it assigned, in its own
  // words; empty where the program grabs the keys itself or nothing is assigned yet.
  virtual std::string assigned_trigger() const { return {}; }
  // Called on the UI thread whenever the assigned trigger changes.
  virtual void watch_trigger(std::function<void(const std::string&)> /*changed*/) {}
};

// The preset hotkey runs use; copied once at the start of each run.
class PresetSource {
public:
  virtual ~PresetSource() = default;
  virtual std::string preset() const = 0;
};

// Where the one registered binding is recorded. Each call is one locked copy or assignment.
class BindingSlot {
public:
  virtual ~BindingSlot() = default;
  // Takes the recorded binding out, leaving none.
  virtual std::optional<ParsedBinding> take_registered_hotkey() = 0;
  virtual void set_registered_hotkey(ParsedBinding binding) = 0;
};

} // namespace vl
