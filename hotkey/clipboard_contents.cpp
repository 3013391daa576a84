/*
 * Reads everything a clipboard owner offers into a list of targets, and offers such a list back.
 * read_offered_contents reads one text form and one image form and records the other offered names
 * for each as byte-less aliases, then reads the remaining formats until a byte limit or the
 * deadline stops it. read_clipboard_contents repeats the whole read when another owner took the
 * clipboard meanwhile, bounded by kClipboardReadPasses and the time budget.
 * offer_clipboard_contents drops repeated names before offering.
 */
#include "hotkey/clipboard_contents.h"

#include <algorithm>

namespace vl {

ClipboardContents read_offered_contents(const OfferedFormats& offer, const std::string& image, const FormatReads& reads,
                                        size_t max_total_bytes) {
  ClipboardContents out;
  if (!offer.texts.empty()) {
    if (auto text = reads.text()) {
      // The name is copied before the bytes are moved out of the pair.
      const std::string name = text->first;
      out.push_back({name, std::move(text->second), {}, ClipboardForm::Text});
      for (const std::string& other : offer.texts)
        if (other != name) out.push_back({other, {}, name, ClipboardForm::Text});
    }
  }
  // Images are read only when the caller names an image form to read.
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
    // The first format that would pass the limit ends the loop, and smaller ones after it are not
    // tried; text and image bytes do not count toward the total. With a limit of 10 and sizes 6
    // then 5, only the first is kept.
    if (total + bytes->size() > max_total_bytes) break; // past the limit only text and image stay
    total += bytes->size();
    out.push_back({name, std::move(*bytes)});
  }
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

Result<ClipboardContents> read_once(Clipboard& clipboard, size_t max_total_bytes, Clock::time_point deadline) {
  auto offer = clipboard.formats(deadline);
  if (!offer) return offer.error();
  FormatReads reads;
  // These lambdas capture offer, clipboard and deadline by reference; they are called only inside
  // read_offered_contents, before read_once returns.
  reads.text = [&]() -> std::optional<std::pair<std::string, std::string>> {
    if (offer->text_form.empty()) return std::nullopt;
    auto text = clipboard.read(offer->text_form, deadline);
    if (!text) return std::nullopt;
    return std::make_pair(offer->text_form, std::move(*text));
  };
  reads.bytes = [&](const std::string& name) -> std::optional<std::string> {
    auto bytes = clipboard.read(name, deadline);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  reads.out_of_time = [&] { return Clock::now() >= deadline; };
  return read_offered_contents({offer->texts, offer->images, offer->others}, offer->image_form, reads, max_total_bytes);
}

} // namespace

Result<ClipboardContents> read_clipboard_contents(Clipboard& clipboard, size_t max_total_bytes,
                                                  std::chrono::milliseconds budget) {
  const Clock::time_point deadline = Clock::now() + budget;
  // Each read is a call of its own: a copy made between two of them would mix two owners'
  // data, so the whole is read again while time remains; the last copy's data wins.
  for (int pass = 1;; ++pass) {
    // The count is sampled before the read; if it is unchanged afterwards, every read came from
    // the same owner.
    const uint64_t takes = clipboard.foreign_takes();
    auto got = read_once(clipboard, max_total_bytes, deadline);
    // Returns on an error, on a read from one owner, on the last allowed pass, or at the deadline;
    // otherwise the next pass starts with the same deadline.
    if (!got || clipboard.foreign_takes() == takes || pass == kClipboardReadPasses || Clock::now() >= deadline)
      return got;
  }
}

Status offer_clipboard_contents(Clipboard& clipboard, const ClipboardContents& contents) {
  ClipboardContents kept;
  // The first target with a given name is kept and later ones with that name are dropped.
  for (const ClipboardTarget& t : contents)
    if (std::none_of(kept.begin(), kept.end(), [&](const ClipboardTarget& k) { return k.name == t.name; }))
      kept.push_back(t);
  // An empty list clears the clipboard instead of offering nothing.
  if (kept.empty()) return clipboard.clear();
  return clipboard.offer(kept);
}

} // namespace vl
