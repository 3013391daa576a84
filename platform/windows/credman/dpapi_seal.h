#pragma once
#include <string_view>

#include "keystore/key_file_seal.h"

namespace vl {

// The key file sealed with DPAPI for the current user: kDpapiHeader, then the blob. Bytes
// without the header are a plain-text file from an older install and are read as they are;
// the next save seals them.
inline constexpr std::string_view kDpapiHeader = "VLDPAPI1";

class DpapiSeal final : public KeyFileSeal {
public:
  Result<std::string> seal(const std::string& key) const override;
  std::optional<std::string> open(const std::string& bytes) const override;
};

const KeyFileSeal& dpapi_seal();

} // namespace vl
