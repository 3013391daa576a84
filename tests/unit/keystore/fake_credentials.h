#pragma once
#include <map>
#include <optional>
#include <string>

#include "keystore/credential_store.h"

namespace vl::test {

// In-memory credential store with switchable failures.
class FakeCredentials final : public CredentialStore {
public:
  std::map<std::string, std::string> items;
  bool fail_open = false;
  bool fail_set = false;
  int sets = 0;

  Result<std::unique_ptr<CredentialEntry>> open(const std::string& service, const std::string& user) override {
    if (fail_open) return Error("no Secret Service on the bus");
    return std::unique_ptr<CredentialEntry>(new Entry(*this, service + "/" + user));
  }

private:
  struct Entry final : CredentialEntry {
    Entry(FakeCredentials& s, std::string k) : store(s), key(std::move(k)) {}
    Result<std::string> get() override {
      auto it = store.items.find(key);
      if (it == store.items.end()) return Error("No matching entry found in secure storage");
      return it->second;
    }
    Status set(const std::string& secret) override {
      ++store.sets;
      if (store.fail_set) return Error("collection is locked");
      store.items[key] = secret;
      return {};
    }
    Status remove() override {
      if (!store.items.erase(key)) return Error("No matching entry found in secure storage");
      return {};
    }
    FakeCredentials& store;
    std::string key;
  };
};

} // namespace vl::test
