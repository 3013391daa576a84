/*
 * Stores, looks up and removes one password per service and user pair in the Secret Service
 * through libsecret's synchronous calls. LibsecretStore::open first checks that the service can be
 * reached, then hands out an entry whose every call is keyed on the "service" and "username"
 * attributes of one shared schema. GError results become Error values through take, which frees
 * them.
 */
#include "platform/linux/secret/libsecret_store.h"

#include <libsecret/secret.h>

namespace vl {

namespace {

// Static, so each call gets the same pointer; the null-named entry ends the attribute list.
const SecretSchema* schema() {
  // Matches items by attributes only, whoever stored them.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of e and frees it; the fallback covers a null error or one without a message, as
// when the store returns FALSE without an error.
Error take(GError* e, const char* fallback) {
  std::string msg = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return Error(msg);
}

class LibsecretEntry final : public CredentialEntry {
public:
  LibsecretEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  Result<std::string> get() override {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service_.c_str(), "username",
                                            user_.c_str(), nullptr);
    // An error and a missing item are told apart: a null password with no error means no item
    // matched.
    if (err) return take(err, "secret lookup failed");
    if (!pw) return Error("No matching entry found in secure storage");
    std::string out(pw);
    secret_password_free(pw);
    return out;
  }

  Status set(const std::string& secret) override {
    GError* err = nullptr;
    // The label is the item's display name in keyring tools.
    const std::string label = service_ + " " + user_;
    // Stored in the default collection; libsecret updates an item whose attributes already match
    // instead of adding a second one.
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &err,
                                   "service", service_.c_str(), "username", user_.c_str(), nullptr);
    if (!ok || err) return take(err, "secret store refused the item");
    return {};
  }

  Status remove() override {
    GError* err = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "username",
                                                  user_.c_str(), nullptr);
    if (err) return take(err, "secret removal failed");
    // FALSE without an error means no item matched.
    if (!removed) return Error("No matching entry found in secure storage");
    return {};
  }

private:
  std::string service_;
  std::string user_;
};

} // namespace

Result<std::unique_ptr<CredentialEntry>> LibsecretStore::open(const std::string& service, const std::string& user) {
  // Reaching the service first tells "no store at all" apart from "no entry".
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!svc) return take(err, "no Secret Service");
  // The service object is only needed to prove it can be reached, so it is released at once.
  g_object_unref(svc);
  return std::unique_ptr<CredentialEntry>(new LibsecretEntry(service, user));
}

} // namespace vl
