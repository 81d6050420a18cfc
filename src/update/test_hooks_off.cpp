/*
 * Test hooks compiled as no-ops: no transport change, no public key.
 */
#include "update/test_hooks.h"

namespace kivo_desktop::update {

void apply_test_transport(void*) {}
std::optional<std::string> test_pubkey() { return std::nullopt; }

}  // namespace kivo_desktop::update
