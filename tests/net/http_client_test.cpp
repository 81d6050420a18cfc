// The HTTP client against a real local server that can misbehave.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "aiget/pack_server.h"

namespace kivo_desktop::net {
namespace {

// Counts the bytes of one body.
struct Counter final : BodyReceiver {
  std::atomic<std::size_t> bytes{0};
  long status = 0;
  bool begin(const Head& head) override {
    status = head.status;
    return true;
  }
  bool data(const char*, std::size_t n) override {
    bytes += n;
    return true;
  }
};

// A raised stop ends a transfer whose server went quiet at once, not when the stall limit
// runs out: the end of the program never waits for a transfer.
TEST(Transfer, StopEndsAStalledTransfer) {
  kivo_test::PackServer server;
  kivo_test::Route route;
  route.body = kivo_test::payload();
  route.stalls = 1;
  route.stall_after = 100'000;
  route.piece = 10'000;
  server.set("/quiet", route);

  std::stop_source stop;
  HttpSettings settings;
  settings.schemes = Schemes::http_and_https;
  settings.stall_seconds = 40;  // ends the test with another error when the stop is not seen
  settings.stop = stop.get_token();
  auto client = HttpClient::make(settings);
  ASSERT_TRUE(client) << client.error();
  Counter counter;
  std::jthread stopper([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.bytes < route.stall_after && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  auto end = client->get(server.url("/quiet"), 0, counter);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), "stopped");
  EXPECT_EQ(counter.status, 200);
  EXPECT_EQ(counter.bytes, route.stall_after);
}

}  // namespace
}  // namespace kivo_desktop::net
