#pragma once
// How the key file's bytes relate to the key: where the system offers encryption bound to
// the user, the file holds the sealed form; elsewhere the file's private mode is the guard.
#include <optional>
#include <string>

#include "common/error.h"

namespace vl {

class KeyFileSeal {
public:
  virtual ~KeyFileSeal() = default;
  // The bytes to write for `key`.
  virtual Result<std::string> seal(const std::string& key) const = 0;
  // The text the file's bytes stand for; none when they cannot be opened.
  virtual std::optional<std::string> open(const std::string& bytes) const = 0;
};

// The file holds the key as it is.
class PlainSeal final : public KeyFileSeal {
public:
  Result<std::string> seal(const std::string& key) const override { return key; }
  std::optional<std::string> open(const std::string& bytes) const override { return bytes; }
};

const KeyFileSeal& plain_seal();

} // namespace vl
