/*
 * Starts the local AI server as a child process on a free loopback port with a fresh random key,
 * and returns it only once its health check answers. make_key builds the key and server_arguments
 * the command line. start_local_ai spawns the server with the key in an environment variable and
 * the prefixed settings dropped, then polls through wait_until_healthy. A server that never
 * becomes healthy is terminated before the failure is returned.
 */
#include "ai/engine.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "ai/ai.h"
#include "ai/http.h"
#include "sys/loopback.h"
#include "sys/random_source.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

// Each random byte becomes two lowercase hex digits, high nibble first (0x3F gives "3f"), so the
// key is 32 characters.
Result<std::string> make_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto r = sys::random_bytes(bytes); !r) return fail(r.error());
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (auto b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 0x0F]);
  }
  return key;
}

std::vector<std::string> server_arguments(const fs::path& folder, std::uint16_t port,
                                          std::string_view ngl) {
  std::vector<std::string> args = {"-m",         (folder / model_file).string(),
                                   "--host",     "127.0.0.1",
                                   "--port",     std::to_string(port),
                                   "-c",         "8192",
                                   "--parallel", "1",
                                   "-ngl",       std::string(ngl)};
  // The server gets --mmproj only when the projector file is in the folder.
  if (auto mmproj = folder / mmproj_file; is_file(mmproj)) {
    args.emplace_back("--mmproj");
    args.push_back(mmproj.string());
  }
  return args;
}

namespace {

// Polls the health check until it answers 200 (true), the process ends, the time is up or
// a stop is requested.
bool wait_until_healthy(const sys::ChildProcess& child, std::uint16_t port, const std::string& key,
                        std::chrono::milliseconds limit, const std::stop_token& stop) {
  // A stop request kills the child, which cuts short both a health request in progress and the
  // wait below.
  std::stop_callback kill_on_stop(stop, [&child] { child.kill(); });
  std::mutex m;
  std::condition_variable_any cv;
  auto t0 = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    if (local_http_request(port, key, "GET", "/health", {}, health_timeout_seconds)) return true;
    auto ended = child.has_ended();
    // If it cannot be told whether the child ended, or it has ended, the wait fails.
    if (!ended || *ended) return false;
    if (std::chrono::steady_clock::now() - t0 > limit) return false;
    std::unique_lock lock(m);
    // The predicate is never true, so this sleeps one poll interval and wakes early only on a stop
    // request.
    cv.wait_for(lock, stop, health_poll_interval, [] { return false; });
  }
  return false;
}

}  // namespace

Result<EngineProcess> start_local_ai(const fs::path& folder, const fs::path& exe,
                                     std::string_view ngl, std::chrono::milliseconds limit,
                                     const std::stop_token& stop) {
  if (stop.stop_requested()) return fail("the local AI could not start");
  auto port = sys::free_loopback_port();
  if (!port) return fail(port.error());
  auto key = make_key();
  if (!key) return fail(key.error());

  sys::SpawnSpec spec;
  spec.program = exe;
  spec.args = server_arguments(folder, *port, ngl);
  // An exe named without a folder runs in the AI folder.
  spec.working_dir = exe.has_parent_path() ? exe.parent_path() : folder;
  spec.drop_env_prefixes = {std::string(server_setting_prefix)};
  spec.set_env = {{std::string(api_key_variable), *key}};
  auto child = sys::ChildProcess::spawn(spec);
  if (!child) return fail(child.error());

  if (wait_until_healthy(*child, *port, *key, limit, stop))
    return EngineProcess{std::move(*child), std::move(*key), exe, *port};
  // Terminating here leaves no unhealthy server running.
  child->terminate();
  return fail("the local AI could not start");
}

}  // namespace kivo_desktop::ai
