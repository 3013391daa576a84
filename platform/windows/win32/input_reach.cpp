/*
 * Compares integrity RIDs as numbers; an unknown target never blocks.
 */
#include "platform/windows/win32/input_reach.h"

namespace vl::win {

bool input_blocked(Integrity ours, std::optional<Integrity> target) {
  return target && static_cast<uint32_t>(*target) > static_cast<uint32_t>(ours);
}

} // namespace vl::win
