#pragma once
// Names of clipboard formats and the choices every clipboard makes among them: which are
// text, which image form a snapshot keeps, what is protocol rather than data.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl {

// The marker's private format and the hint that keeps it out of clipboard managers' history.
inline constexpr const char* kMarkerMime = "application/x-veltrik-marker";
inline constexpr const char* kSecretHintMime = "x-kde-passwordManagerHint";

// Every name a text is offered under, the best-known first.
inline constexpr const char* kTextMimes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

bool is_text_mime(const std::string& name);
bool is_image_mime(const std::string& name);
// Selection-protocol names and in-process pointers: never data worth keeping.
bool is_skipped_mime(const std::string& name);

struct SortedMimes {
  std::vector<std::string> texts, images, others; // each in offered order, without repeats
};
SortedMimes sort_mimes(const std::vector<std::string>& offered);

// The text form read: UTF-8 ones first. `texts` must not be empty.
const std::string& preferred_text(const std::vector<std::string>& texts);
// The image form kept: lossless ones first, the owner's own order among the rest. Empty
// when none is an image.
std::string chosen_image(const std::vector<std::string>& names);

// Width and height from a PNG's header.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& bytes);

} // namespace vl
