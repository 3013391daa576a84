#pragma once
// How a clipboard's whole contents are read for a snapshot, whatever the system: each
// distinct piece of data once, within one time budget and a size limit.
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

} // namespace vl
