#pragma once
// Files only the user may read (the key, the portal's restore token).
#include <string>
#include <string_view>

#include "common/error.h"

namespace vl {

// Writes `contents` to `path`: the folder made (0700, and made private if it predates us),
// the file created 0600 from the start under a temporary name, then renamed over the target,
// so it is never readable by others and a link at the target is replaced, not followed.
Status write_private_file(const std::string& path, std::string_view contents);

} // namespace vl
