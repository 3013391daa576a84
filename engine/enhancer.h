#pragma once
// The one entry of the enhancement engine: draft + preset → enhanced prompt.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/ports.h"
#include "engine/endpoints.h"
#include "engine/model_server.h"
#include "engine/prompt_library.h"
#include "engine/provider_settings.h"
#include "engine/transport.h"

namespace vl {

using EnhanceError = Error;

// Why a run with one of the user's own presets cannot go to the hosted service.
std::string own_preset_needs_own_model(const std::string& name);

class Enhancer {
public:
  using Done = std::function<void(Result<std::string>)>;
  using KeyLookup = std::function<std::optional<std::string>()>;
  // Hotkey runs announce "enhance:progress" for the pill; the settings page's test box has
  // its own result area and no run that would ever hide the pill again.
  enum class Announce { Progress, Quiet };
  // Whether drafts are scanned for credentials; asked once per call.
  using ScanSwitch = std::function<bool()>;

  // `transport` is the program's one HTTP transport (never null); `scan_enabled` defaults to
  // the guard file in the configuration directory.
  Enhancer(EventSink& events, KeyLookup read_key, Endpoints endpoints, std::shared_ptr<HttpTransport> transport,
           ScanSwitch scan_enabled = nullptr);

  // The provider choice, asked once per call (by default provider.conf in the configuration
  // folder), and the model server's API key (by default none).
  using ProviderLookup = std::function<ProviderSettings()>;
  void set_provider(ProviderLookup provider, KeyLookup model_key);
  ProviderSettings provider() const { return provider_(); }
  // The model server of the current choice, its key read now.
  ModelServer model_server(const ProviderSettings& settings) const;

  // A draft that holds a credential fails at once with the guard's message: nothing is
  // announced or sent. With the guard on, the key is read before the announcement, because
  // the stored key is one of the things looked for.
  // Asynchronous: `done` runs exactly once, on the HTTP I/O thread or (for early
  // failures) on the calling thread. The caller's thread is not held while waiting.
  void enhance(const std::string& draft, const std::string& preset, Done done, Announce announce = Announce::Progress);
  // Waits for `enhance`; for the command-line tool and tests.
  Result<std::string> enhance_blocking(const std::string& draft, const std::string& preset);

  void send_anthropic(const std::string& key, std::string body, HttpTransport::Done done) const;
  void send_hosted(std::string body, HttpTransport::Done done) const;

  const Endpoints& endpoints() const { return endpoints_; }
  HttpTransport& http() const { return *transport_; }

private:
  HttpTransport& transport() const { return *transport_; }
  void enhance_own_model(const MessagesRequest& req, const ModelServer& server, Done done, Announce announce);

  EventSink& events_;
  KeyLookup read_key_;
  ScanSwitch scan_enabled_;
  ProviderLookup provider_;
  KeyLookup model_key_;
  Endpoints endpoints_;
  std::shared_ptr<HttpTransport> transport_;
};

} // namespace vl
