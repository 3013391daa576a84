#pragma once
// Once the last web view is gone, the engine's code stays mapped in this process: WebKit,
// JavaScriptCore, and the GL driver (with LLVM) that WebKit's display setup loaded, which
// cannot be unloaded. Their unmodified file pages are dropped from this process; the kernel
// maps them again from the page cache when a page is next needed.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::linux_shell {

struct MappedRange {
  std::uintptr_t start = 0, end = 0;
  bool operator==(const MappedRange&) const = default;
};

// From /proc/self/smaps text: the private, non-writable mappings of a file whose path
// contains one of `libraries` and that hold no page of their own (Anonymous: 0 kB), so
// dropping them loses nothing.
std::vector<MappedRange> droppable_ranges(std::string_view smaps, const std::vector<std::string_view>& libraries);

// Drops the web engine's droppable ranges and returns freed heap to the system.
// Returns the bytes of address range advised.
std::size_t drop_engine_pages();

} // namespace vl::linux_shell
