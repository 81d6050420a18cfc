/*
 * Wraps one libcurl easy handle per client. make fixes the options that hold for every request,
 * and head and get each reset the per-request options the other one sets, so nothing one request
 * leaves on the handle leaks into the next. A get drives the body through GetContext, which calls
 * the receiver's begin once, with the final head, before any data call. Anything thrown inside the
 * callbacks becomes the exchange's error text, and a raised stop token ends the transfer through
 * the progress callback.
 */
#include "net/http_client.h"

#include <mutex>
#include <new>

#include "base/text.h"
#include "sys/encoding.h"
#include "sys/handles.h"

namespace kivo_desktop::net {
namespace {

// libcurl allocates the part's text; it is copied out and then freed. A part that is absent, such
// as a missing host, gives nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  sys::CurlTextPtr owned(raw);
  return std::string(raw);
}

Head answer_head(CURL* h) {
  Head head;
  // A failed lookup leaves status at 0. Request -1 reads the last answer's header, which after
  // redirects is the final answer's.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &head.status);
  curl_header* header = nullptr;
  if (curl_easy_header(h, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    head.content_length = header->value;
  return head;
}

struct GetContext {
  CURL* handle;
  BodyReceiver* receiver;
  const HttpSettings* settings;
  // begun makes begin run only once; stopped tells a receiver's refusal apart from a libcurl
  // failure.
  bool begun = false;
  bool stopped = false;
  std::optional<std::string> failure{};  // what the receiver threw, as the exchange's error

  bool begin() {
    begun = true;
    if (!receiver->begin(answer_head(handle))) stopped = true;
    return !stopped;
  }
};

std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) noexcept {
  auto* ctx = static_cast<GetContext*>(user);
  std::size_t n = size * count;
  // Nothing may unwind through libcurl.
  try {
    // Returning fewer bytes than were delivered makes libcurl abort the transfer with a write
    // error; get then reports the failure text or stopped instead of that error.
    if (!ctx->begun && !ctx->begin()) return 0;
    if (!ctx->receiver->data(bytes, n)) {
      ctx->stopped = true;
      return 0;
    }
    return n;
  } catch (const std::bad_alloc&) {
    ctx->failure = ctx->settings->out_of_memory_text;
  } catch (...) {
    ctx->failure = ctx->settings->receive_failed_text;
  }
  return 0;
}

// Replaces on_body, which would otherwise dereference the null write data that head sets.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) noexcept {
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  // A nonzero answer makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which error_text reports
  // as stopped.
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

// Parses the address with libcurl's URL API. An unparsable address, or one without a scheme or
// host, is refused. https is always allowed, plain http only as the rule allows, and any other
// scheme is refused.
bool address_allowed(std::string_view url, Schemes schemes) {
  sys::CurlUrlPtr u(curl_url());
  if (!u) return false;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  const std::string name = sys::ascii_lower(*scheme);
  if (name == "https") return true;
  if (name != "http") return false;
#ifdef KIVO_TEST_HOOKS
  if (schemes == Schemes::https_and_loopback_http) return *host == "127.0.0.1";
#endif
  return schemes == Schemes::http_and_https;
}

// Kept on the heap: the error buffer and the stop token are handed to libcurl by address, and
// moving the client moves only the pointer, so those addresses stay valid.
struct HttpClient::Impl {
  sys::CurlPtr handle;
  HttpSettings settings;
  char error[CURL_ERROR_SIZE] = {};

  std::string error_text(CURLcode code) const {
    if (code == CURLE_ABORTED_BY_CALLBACK && settings.stop.stop_requested()) return "stopped";
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  }
  // The request's address, when the rule allows it (libcurl checks the scheme itself).
  Result<void> check([[maybe_unused]] const std::string& url) const {
#ifdef KIVO_TEST_HOOKS
    // Only the loopback rule needs this check; for the other rules, the protocol options set in
    // make refuse wrong schemes.
    if (settings.schemes == Schemes::https_and_loopback_http &&
        !address_allowed(url, settings.schemes))
      return fail(fmt("the address {} is refused", url));
#endif
    return {};
  }
  CURLcode perform() {
    // Cleared so that a message left by an earlier request is not reported for this one.
    error[0] = 0;
    return curl_easy_perform(handle.get());
  }
};

// Defined here, where Impl is complete, as std::unique_ptr needs in order to destroy it.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::make(HttpSettings settings) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->handle.reset(curl_easy_init());
  CURL* h = impl->handle.get();
  if (!h) return fail("the HTTP client could not be made");
  const HttpSettings& s = impl->settings;
  // Either http rule lets the first request use http, but redirects reach http only with
  // http_and_https, so the loopback rule never redirects to plain http.
  bool http_too = s.schemes != Schemes::https_only;
  bool ok =
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connect_seconds) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT, s.total_seconds) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.stall_seconds) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.max_redirects) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, http_too ? "http,https" : "https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                       s.schemes == Schemes::http_and_https ? "http,https" : "https") == CURLE_OK;
  if (ok && s.receive_buffer > 0)
    ok = curl_easy_setopt(h, CURLOPT_BUFFERSIZE, s.receive_buffer) == CURLE_OK;
  if (ok && !s.proxy.empty()) ok = curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.c_str()) == CURLE_OK;
  if (ok && !s.ca_file.empty())
    ok = curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str()) == CURLE_OK;
#ifdef KIVO_TEST_HOOKS
  // A local stand-in service is never reached through a proxy.
  if (ok && s.schemes == Schemes::https_and_loopback_http)
    ok = curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1") == CURLE_OK;
#endif
  // The progress callback is installed only for a token that can be raised; otherwise libcurl
  // keeps progress reporting off.
  if (ok && s.stop.stop_possible()) {
    ok = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFODATA, &impl->settings.stop) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (!ok) return fail(impl->error_text(CURLE_FAILED_INIT));
  return HttpClient(std::move(impl));
}

Result<Head> HttpClient::head(const std::string& url) {
  if (auto ok = impl_->check(url); !ok) return fail(ok.error());
  CURL* h = impl_->handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // The size rule is the caller's: the client must not refuse an odd Content-Length first.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // Clears a range left on the shared handle by an earlier get.
  curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  CURLcode code = impl_->perform();
  if (code != CURLE_OK) return fail(impl_->error_text(code));
  return answer_head(h);
}

Result<BodyEnd> HttpClient::get(const std::string& url, std::uint64_t from,
                                BodyReceiver& receiver) {
  if (auto ok = impl_->check(url); !ok) return fail(ok.error());
  CURL* h = impl_->handle.get();
  GetContext ctx{h, &receiver, &impl_->settings};
  // For from = 1000 the range text is 1000-, which libcurl sends as Range: bytes=1000-; from = 0
  // sends no range.
  std::string range = fmt("{}-", from);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Switches the handle back from the body-less request that an earlier head set.
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
  curl_easy_setopt(h, CURLOPT_RANGE, from > 0 ? range.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  CURLcode code = impl_->perform();
  // ctx lives on this stack frame, so the handle must not keep pointing at it.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // A thrown error takes precedence over a receiver's refusal, and both over libcurl's own
  // write-error code.
  if (ctx.failure) return fail(std::move(*ctx.failure));
  if (ctx.stopped) return BodyEnd::stopped;
  if (code != CURLE_OK) return fail(impl_->error_text(code));
  // An empty body still has a head. A receiver that throws here has its error too.
  try {
    // With no body bytes, on_body never ran, so the head is handed to the receiver here.
    if (!ctx.begun && !ctx.begin()) return BodyEnd::stopped;
  } catch (const std::bad_alloc&) {
    return fail(impl_->settings.out_of_memory_text);
  } catch (...) {
    return fail(impl_->settings.receive_failed_text);
  }
  return BodyEnd::complete;
}

}  // namespace kivo_desktop::net
