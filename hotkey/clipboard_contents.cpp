#include "hotkey/clipboard_contents.h"

namespace vl {

ClipboardContents read_offered_contents(const OfferedFormats& offer, const std::string& image, const FormatReads& reads,
                                        size_t max_total_bytes) {
  ClipboardContents out;
  if (!offer.texts.empty()) {
    if (auto text = reads.text()) {
      const std::string name = text->first;
      out.push_back({name, std::move(text->second), {}, ClipboardForm::Text});
      for (const std::string& other : offer.texts)
        if (other != name) out.push_back({other, {}, name, ClipboardForm::Text});
    }
  }
  if (!offer.images.empty() && !image.empty()) {
    if (auto bytes = reads.bytes(image)) {
      out.push_back({image, std::move(*bytes), {}, ClipboardForm::Image});
      for (const std::string& other : offer.images)
        if (other != image) out.push_back({other, {}, image, ClipboardForm::Image});
    }
  }
  size_t total = 0;
  for (const std::string& name : offer.others) {
    if (reads.out_of_time()) break;
    auto bytes = reads.bytes(name);
    if (!bytes) continue;                               // offered but refused: nothing to keep
    if (total + bytes->size() > max_total_bytes) break; // past the limit only text and image stay
    total += bytes->size();
    out.push_back({name, std::move(*bytes)});
  }
  return out;
}

} // namespace vl
