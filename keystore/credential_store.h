#pragma once
#include <memory>
#include <string>

#include "common/error.h"

namespace vl {

// One entry of the operating system's credential store (service + user name).
class CredentialEntry {
public:
  virtual ~CredentialEntry() = default;
  // A missing entry is an error too, with the store's text.
  virtual Result<std::string> get() = 0;
  virtual Status set(const std::string& secret) = 0;
  virtual Status remove() = 0;
};

class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  // Fails when the store itself cannot be reached.
  virtual Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& user) = 0;
};

} // namespace vl
