#pragma once
// Whether our keys can reach the focused window. Windows drops synthetic input sent to a
// process of a higher integrity level (an elevated program) without a word: SendInput still
// reports success, so the run must find out beforehand and say why.
#include <cstdint>
#include <optional>

#include "common/error.h"

namespace vl::win {

// Mandatory integrity levels, as the RID of the token's label (SECURITY_MANDATORY_*_RID).
enum class Integrity : uint32_t {
  Untrusted = 0x0000,
  Low = 0x1000,
  Medium = 0x2000,
  MediumPlus = 0x2100,
  High = 0x3000,
  System = 0x4000,
};

// True when input from `ours` to `target` is dropped. An unknown target level (the process
// could not be asked) is not taken as a block: the keys are tried.
bool input_blocked(Integrity ours, std::optional<Integrity> target);

inline constexpr const char* kElevatedTarget =
    "The focused window belongs to a program running as administrator, and Windows does not let Veltrik type "
    "keys into it. Use Veltrik in a window that is not elevated, or start Veltrik as administrator too.";

// The integrity level of this process, and of the foreground window's process; none where
// the token cannot be read.
std::optional<Integrity> own_integrity();
std::optional<Integrity> foreground_integrity();

// For a chord's precheck: an error with kElevatedTarget when the foreground window cannot
// get our keys.
Status foreground_takes_keys();

} // namespace vl::win
