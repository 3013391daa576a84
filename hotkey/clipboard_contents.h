#pragma once
// How a clipboard's whole contents are read for a snapshot and offered again, whatever the
// system: each distinct piece of data once, within one time budget and a size limit.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotkey/ports.h"

namespace vl {

// What the owner offers, sorted by the platform, each list in offered order without repeats.
struct OfferedFormats {
  std::vector<std::string> texts, images, others;
};

// The platform's reads, each bounded by the snapshot's budget.
struct FormatReads {
  // The text, read once: the name it was read under and its bytes.
  std::function<std::optional<std::pair<std::string, std::string>>()> text;
  // One format's bytes as offered.
  std::function<std::optional<std::string>(const std::string& name)> bytes;
  // True once the budget is spent: formats other than text and image are left out.
  std::function<bool()> out_of_time;
};

// The text (its other names as aliases of it), the image under `image` (the other image
// names as aliases), then the other formats as raw bytes until `max_total_bytes`.
ClipboardContents read_offered_contents(const OfferedFormats& offer, const std::string& image, const FormatReads& reads,
                                        size_t max_total_bytes);

// An owner converts every form it is asked for, and a 4K image in six formats costs
// seconds: one budget for a whole snapshot, not one per format.
inline constexpr std::chrono::milliseconds kSnapshotBudget{5000};

// How often a snapshot is read whole when other programs keep copying while it is read.
inline constexpr int kClipboardReadPasses = 3;

// Every format offered, through the clipboard's primitives, as read_offered_contents reads
// them, all from one owner: read again when another copy came in between (at most
// kClipboardReadPasses times). An empty list when nothing is offered; an error when the
// formats cannot be listed.
Result<ClipboardContents> read_clipboard_contents(Clipboard& clipboard, size_t max_total_bytes,
                                                  std::chrono::milliseconds budget = kSnapshotBudget);

// Offers saved contents again, one target per name (the first); with none the clipboard is
// cleared.
Status offer_clipboard_contents(Clipboard& clipboard, const ClipboardContents& contents);

} // namespace vl
