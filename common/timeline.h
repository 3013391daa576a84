#pragma once
// VELTRIK_TIMELINE=1: each step of a hotkey run writes "[timeline] <ms> <step>" to standard
// error, the milliseconds on the monotonic clock shared by every process of the machine, so
// a run can be laid next to the moments other programs saw. Steps name what happened, never
// a text or a key. Off, a step costs one test of a flag.
#include <string_view>

namespace vl {

bool timeline_enabled();
void timeline_mark(std::string_view step);

} // namespace vl
