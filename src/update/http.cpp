/*
 * Runs one GET for the updater through net::HttpClient. http_get first refuses an address its
 * transport does not allow, then fills the client's settings from the caller's limits and hands
 * the body to a SinkReceiver. The receiver records the answer's status and announced length,
 * passes only 2xx pieces to the caller's sink, and keeps the sink's error so that it can fail the
 * call. status_text builds display text from the status code alone.
 */
#include "update/http.h"

#include <curl/curl.h>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include "base/text.h"
#include "net/http_client.h"
#include "update/release.h"
#ifdef KIVO_TEST_HOOKS
#include "update/test_hooks.h"
#endif

namespace kivo_desktop::update {
namespace {

constexpr long max_redirects = 5;

net::Schemes schemes_of([[maybe_unused]] Transport transport) {
#ifdef KIVO_TEST_HOOKS
  // Only test builds have this transport value; in every other build the scheme set is https
  // alone.
  if (transport == Transport::local_http_too) return net::Schemes::https_and_loopback_http;
#endif
  return net::Schemes::https_only;
}

// Hands a 2xx answer's body to the sink; an error page's body is not kept.
class SinkReceiver final : public net::BodyReceiver {
 public:
  explicit SinkReceiver(const PieceSink& sink) : sink_(sink) {}

  bool begin(const net::Head& answer) override {
    head_.status = answer.status;
    // A missing or unparsable Content-Length leaves content_length empty, which callers treat as
    // an unknown size.
    if (answer.content_length) head_.content_length = parse_content_length(*answer.content_length);
    return true;
  }
  bool data(const char* bytes, std::size_t n) override {
    // Pieces of a non-2xx body are dropped but still acknowledged with true, so the transfer runs
    // to its end and the status reaches the caller.
    if (head_.status < 200 || head_.status > 299) return true;
    auto taken = sink_({reinterpret_cast<const std::uint8_t*>(bytes), n}, head_);
    // Returning false asks the client to stop; the sink's text is kept here for http_get.
    if (!taken) failure_ = std::move(taken.error());
    return taken.has_value();
  }

  const HttpHead& head() const { return head_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const PieceSink& sink_;
  HttpHead head_;
  std::optional<std::string> failure_;
};

}  // namespace

Result<void> check_address(std::string_view url, Transport transport) {
  if (net::address_allowed(url, schemes_of(transport))) return {};
  return fail(fmt("The update address {} is refused: only https is allowed", url));
}

Result<HttpHead> http_get(std::string_view url, Transport transport, const HttpLimits& limits,
                          const PieceSink& sink, std::stop_token stop) {
  if (auto ok = check_address(url, transport); !ok) return fail(ok.error());
  net::HttpSettings settings;
  settings.connect_seconds = limits.connect_timeout_s;
  settings.total_seconds = limits.total_timeout_s;
  settings.stall_seconds = limits.stall_timeout_s;
  settings.max_redirects = max_redirects;
  settings.schemes = schemes_of(transport);
  settings.stop = std::move(stop);
  settings.out_of_memory_text = "There is not enough memory for the update";
  settings.receive_failed_text = "The update could not be received";
#ifdef KIVO_TEST_HOOKS
  apply_test_transport(settings);
#endif
  auto client = net::HttpClient::make(std::move(settings));
  if (!client) return fail("The network library could not be started");
  SinkReceiver receiver(sink);
  auto end = client->get(std::string(url), 0, receiver);
  if (!end) return fail(end.error());
  // Even when the client reports success, a sink error recorded during the transfer still fails
  // the call.
  if (receiver.failure()) return fail(*receiver.failure());
  return receiver.head();
}

std::string status_text(const HttpHead& head) {
  std::string_view reason = reason_phrase(head.status);
  // When reason_phrase is empty, only the digits are shown, with no trailing space.
  return reason.empty() ? std::to_string(head.status) : fmt("{} {}", head.status, reason);
}

}  // namespace kivo_desktop::update
