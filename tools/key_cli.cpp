/*
 * Runs the settings page's key commands from the command line and waits for them on the calling
 * thread. run_set builds a one-thread pool, a verifier over the given transport and the same
 * KeyCommands the pages use, starts set_anthropic_key, and blocks on a promise until its callback
 * delivers a Status. save_key_command reads all of `in`, refuses blank input, and clears its
 * buffer afterwards. forget_key_command sets an empty key and ignores the outcome.
 */
#include "tools/key_cli.h"

#include <cstdio>
#include <future>
#include <istream>
#include <iterator>
#include <memory>

#include "common/text.h"
#include "common/thread_pool.h"
#include "engine/key_verifier.h"
#include "keystore/key_commands.h"

namespace vl {

namespace {

// The commands as the pages get them, waited for on this thread.
Status run_set(KeyStore& keys, const std::string& anthropic_url, std::shared_ptr<HttpTransport> http,
               const std::string& key) {
  // The verifier is captured by reference; that holds because result.get() returns before the
  // verifier is destroyed.
  ThreadPool tasks(1);
  KeyVerifier verifier(anthropic_url, std::move(http));
  KeyCommands commands(keys, tasks, [&verifier](const std::string& k, std::function<void(Status)> done) {
    verifier.verify(k, std::move(done));
  });
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  commands.set_anthropic_key(key, [done](Status s) { done->set_value(std::move(s)); });
  return result.get();
}

} // namespace

int save_key_command(KeyStore& keys, const std::string& anthropic_url, std::shared_ptr<HttpTransport> http,
                     std::istream& in) {
  std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An empty key would clear the stored one: that is --forget-key's job, never an accident.
  if (trim_unicode(raw).empty()) {
    std::fputs("veltrik-enhance: --save-key: no key on standard input\n", stderr);
    return 2;
  }
  const Status saved = run_set(keys, anthropic_url, std::move(http), raw);
  // Clears this buffer's copy of the key once the command has finished with it.
  std::fill(raw.begin(), raw.end(), '\0');
  if (!saved) {
    std::fprintf(stderr, "veltrik-enhance: %s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}

int forget_key_command(KeyStore& keys, const std::string& anthropic_url, std::shared_ptr<HttpTransport> http) {
  (void)run_set(keys, anthropic_url, std::move(http), "");
  return 0;
}

} // namespace vl
