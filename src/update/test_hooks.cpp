// KIVO_TEST_PROXY (an http proxy on 127.0.0.1 that answers CONNECT) carries
// the updater's requests, KIVO_TEST_CERT (PEM) is the one trusted certificate, and
// KIVO_TEST_UPDATER_PUBKEY replaces the configured public key.
#include <cstdlib>

#include "framework/app.h"
#include "framework/test_options.h"
#include "update/test_hooks.h"

namespace kivo_desktop::update {
namespace {
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}
}  // namespace

void apply_test_transport(net::HttpSettings& settings) {
  if (const char* proxy = env("KIVO_TEST_PROXY")) settings.proxy = proxy;
  if (const char* cert = env("KIVO_TEST_CERT")) settings.ca_file = cert;
}

std::optional<std::string> test_pubkey() {
  if (const char* key = env("KIVO_TEST_UPDATER_PUBKEY")) return std::string(key);
  return std::nullopt;
}

void hold_task_end(const framework::App& app) {
  if (auto ms = framework::test_option_number(app, "update-end-wait-ms", 0))
    app.sleep_for(std::chrono::milliseconds(*ms));
}

}  // namespace kivo_desktop::update
