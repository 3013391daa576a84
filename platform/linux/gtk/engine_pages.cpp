/*
 * Frees resident memory held by read-only, private file mappings of large engine libraries. It
 * parses /proc/self/smaps and keeps only those mappings whose "Anonymous:" line shows 0 kB,
 * meaning no page was changed. It then calls madvise(MADV_DONTNEED) on each one, so the kernel
 * drops the pages and reloads them from the file on their next use. Finally it trims the malloc
 * heap and returns the number of bytes advised.
 */
#include "platform/linux/gtk/engine_pages.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/mman.h>

namespace vl::linux_shell {

namespace {

// The whole text must be hex: "7f00" parses, but "7f00x" fails.
bool parse_hex(std::string_view text, std::uintptr_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns the next space-separated field and leaves line holding the rest, starting at the space;
// if line is all spaces, both the field and line become empty.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return field;
}

// "7f..-7f.. r-xp 00000000 08:01 123   /usr/lib/libx.so": a mapping header line.
bool parse_header(std::string_view line, MappedRange& range, std::string_view& perms, std::string_view& path) {
  // Attribute lines such as "Rss:  12 kB" have no dash in their first field, so they are rejected
  // here.
  const std::string_view span = next_field(line);
  const auto dash = span.find('-');
  if (dash == std::string_view::npos || !parse_hex(span.substr(0, dash), range.start) ||
      !parse_hex(span.substr(dash + 1), range.end))
    return false;
  perms = next_field(line);
  for (int i = 0; i < 3; ++i) next_field(line); // offset, device, inode
  const auto start = line.find_first_not_of(' ');
  // The path is the rest of the line, spaces included; it is empty for anonymous mappings.
  path = start == std::string_view::npos ? std::string_view() : line.substr(start);
  return perms.size() == 4;
}

} // namespace

// A header line opens a mapping, and only that mapping's first "Anonymous:" line decides whether
// it is kept.
std::vector<MappedRange> droppable_ranges(std::string_view smaps, const std::vector<std::string_view>& libraries) {
  std::vector<MappedRange> out;
  MappedRange current;
  bool candidate = false;
  while (!smaps.empty()) {
    const auto nl = smaps.find('\n');
    const std::string_view line = smaps.substr(0, nl);
    smaps = nl == std::string_view::npos ? std::string_view() : smaps.substr(nl + 1);
    MappedRange range;
    std::string_view perms, path;
    if (parse_header(line, range, perms, path)) {
      current = range;
      bool wanted = false;
      for (auto lib : libraries) wanted = wanted || path.find(lib) != std::string_view::npos;
      // The mapping must be non-writable and private, with an absolute path; libraries match by
      // substring, so "/dri/" matches any path that contains it.
      candidate = wanted && perms[1] != 'w' && perms[3] == 'p' && !path.empty() && path.front() == '/';
      continue;
    }
    if (candidate && line.starts_with("Anonymous:")) {
      // Pages this process changed (relocations) exist only here: keep such a mapping.
      std::string_view kb = line.substr(10);
      kb.remove_prefix(std::min(kb.find_first_not_of(' '), kb.size()));
      // "10 kB" does not start with "0 kB", so only an exact zero qualifies.
      if (kb.starts_with("0 kB")) out.push_back(current);
      candidate = false;
    }
  }
  return out;
}

std::size_t drop_engine_pages() {
  std::ifstream in("/proc/self/smaps");
  std::stringstream text;
  text << in.rdbuf();
  static const std::vector<std::string_view> kEngine = {"libLLVM",  "libwebkit2gtk", "libjavascriptcoregtk", "/dri/",
                                                        "libflite", "libicudata",    "libgstreamer",         "libz3"};
  std::size_t bytes = 0;
  // The returned ranges hold only numbers, so the temporary string from text.str() is only needed
  // during the call.
  for (const auto& r : droppable_ranges(text.str(), kEngine)) {
    // Only successful calls add to the count.
    if (madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED) == 0) bytes += r.end - r.start;
  }
  // Gives free heap memory back to the system; the bytes this frees are not counted.
  malloc_trim(0);
  return bytes;
}

} // namespace vl::linux_shell
