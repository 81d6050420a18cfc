#pragma once
// Test builds only: the end-to-end tests reach a stand-in update service.
#ifndef KIVO_TEST_HOOKS
#error "test hooks exist in test builds only"
#endif
#include <optional>
#include <string>

#include "net/http_client.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::update {

// Routes a transfer through the test's proxy and trusts its certificate.
void apply_test_transport(net::HttpSettings& settings);
// The public key the test signs with, in place of the configured one.
std::optional<std::string> test_pubkey();
// With the test option update-end-wait-ms, an update task waits that long after its last step
// before it ends, so that a test can reach the program while the task is about to end.
void hold_task_end(const framework::App& app);

}  // namespace kivo_desktop::update
