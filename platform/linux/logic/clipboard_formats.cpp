/*
 * Classifies clipboard format names by exact match or prefix and picks among them. sort_mimes
 * drops protocol names, then files each remaining name as text, image or other, keeping first-seen
 * order and skipping repeats. preferred_text and chosen_image then choose from those lists.
 */
#include "platform/linux/logic/clipboard_formats.h"

#include <algorithm>

namespace vl {

bool is_text_mime(const std::string& name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
         name.rfind("text/plain", 0) == 0;
}

bool is_image_mime(const std::string& name) { return name.rfind("image/", 0) == 0; }

bool is_skipped_mime(const std::string& name) {
  static const char* const kSkip[] = {"TARGETS", "MULTIPLE",        "TIMESTAMP",        "SAVE_TARGETS",
                                      "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION", "GTK_TEXT_BUFFER_CONTENTS"};
  for (const char* s : kSkip)
    if (name == s) return true;
  return name.rfind("application/x-gtk-", 0) == 0;
}

SortedMimes sort_mimes(const std::vector<std::string>& offered) {
  SortedMimes out;
  for (const std::string& name : offered) {
    if (is_skipped_mime(name)) continue;
    auto& bucket = is_text_mime(name) ? out.texts : is_image_mime(name) ? out.images : out.others;
    if (std::find(bucket.begin(), bucket.end(), name) == bucket.end()) bucket.push_back(name);
  }
  return out;
}

const std::string& preferred_text(const std::vector<std::string>& texts) {
  for (const char* best : {"text/plain;charset=utf-8", "UTF8_STRING"})
    for (const std::string& t : texts)
      if (t == best) return t;
  // When no UTF-8 form is offered, the first text in the owner's order is used, which is why texts
  // must not be empty.
  return texts.front();
}

std::string chosen_image(const std::vector<std::string>& names) {
  for (const char* preferred : {"image/png", "image/bmp", "image/tiff", "image/x-bmp"})
    if (std::find(names.begin(), names.end(), preferred) != names.end()) return preferred;
  // With no lossless form present, the first image name wins: [image/jpeg, image/webp] gives
  // image/jpeg.
  for (const std::string& n : names)
    if (is_image_mime(n)) return n;
  return {};
}

std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& b) {
  static const char kSig[] = "\x89PNG\r\n\x1a\n";
  // The data must start with the 8-byte signature and have the IHDR type at offset 12. Width and
  // height follow as big-endian 32-bit values at offsets 16 and 20, so at least 24 bytes are
  // required.
  if (b.size() < 24 || b.compare(0, 8, kSig, 8) != 0 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  };
  return std::make_pair(be32(16), be32(20));
}

} // namespace vl
