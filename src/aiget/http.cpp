/*
 * Wraps one libcurl easy handle for the pack download: make sets it up once, head reads an
 * answer's status and raw Content-Length without a body, and get streams a body into a
 * BodyReceiver. Because head and get reuse the one handle, each sets again the method, range,
 * length handling and write callback the other may have changed. During get, on_body calls the
 * receiver's begin once before the first data, and records a stop or a thrown exception in a
 * GetContext that get turns into its result after the transfer returns.
 */
#include "aiget/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "base/text.h"

namespace kivo_desktop::ai {
namespace {

constexpr long max_redirects = 10;
// The receive buffer size asked of libcurl, 256 KiB.
constexpr long receive_buffer = 262'144;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct GetContext {
  CURL* handle;
  BodyReceiver* receiver;
  bool begun = false;
  bool stopped = false;
  std::optional<std::string> failure;  // what the receiver threw, as the exchange's error

  // begun is set first so begin runs at most once, even if the receiver throws; with redirects
  // followed, the status read here is the final answer's.
  bool begin() {
    begun = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (!receiver->begin(status)) stopped = true;
    return !stopped;
  }
};

// Returning fewer bytes than were given makes libcurl abort the transfer with a write error, which
// get reports as stopped or as the recorded failure.
std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) noexcept {
  auto* ctx = static_cast<GetContext*>(user);
  std::size_t n = size * count;
  // Nothing may unwind through libcurl.
  try {
    if (!ctx->begun && !ctx->begin()) return 0;
    if (!ctx->receiver->data(bytes, n)) {
      ctx->stopped = true;
      return 0;
    }
    return n;
  } catch (const std::bad_alloc&) {
    ctx->failure = "out of memory";
  } catch (...) {
    ctx->failure = "the download could not be received";
  }
  return 0;
}

// For HEAD, any body bytes a server sends anyway are dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) noexcept { return size * count; }

}  // namespace

struct HttpClient::Impl {
  std::unique_ptr<CURL, EasyFree> handle;
  char error[CURL_ERROR_SIZE] = {};

  // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
  // text for the code is used.
  std::string error_text(CURLcode code) const {
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  }
  CURLcode perform() {
    // Cleared before each transfer so a message from an earlier request is never reported for this
    // one.
    error[0] = 0;
    return curl_easy_perform(handle.get());
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::make(HttpLimits limits) {
  static std::once_flag once;
  // curl_global_init must run once per process before any handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->handle.reset(curl_easy_init());
  CURL* h = impl->handle.get();
  if (!h) return fail("the HTTP client could not be made");
  // CURLOPT_NOSIGNAL stops libcurl from using signals for its timeouts, which matters because the
  // client runs off the main thread.
  bool ok = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->error) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds) == CURLE_OK &&
            // Fewer than 1 byte a second for the whole limit: no head yet, or a stalled body.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, receive_buffer) == CURLE_OK;
  if (!ok) return fail(impl->error_text(CURLE_FAILED_INIT));
  return HttpClient(std::move(impl));
}

Result<HeadAnswer> HttpClient::head(const std::string& url) {
  CURL* h = impl_->handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // The size rule is ours: the client must not refuse an odd Content-Length before we see it.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  // Clears a range left on the handle by an earlier get.
  curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  CURLcode code = impl_->perform();
  if (code != CURLE_OK) return fail(impl_->error_text(code));
  HeadAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_header* header = nullptr;
  // Request -1 means the last request, so after redirects the length comes from the final answer.
  if (curl_easy_header(h, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    answer.content_length = header->value;
  return answer;
}

Result<BodyEnd> HttpClient::get(const std::string& url, std::uint64_t from, BodyReceiver& receiver) {
  CURL* h = impl_->handle.get();
  GetContext ctx{h, &receiver, false, false, std::nullopt};
  // For example from = 1000 gives "1000-", which libcurl sends as "Range: bytes=1000-"; from = 0
  // sends no range.
  std::string range = fmt("{}-", from);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Restores the length checking that head turns off.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
  curl_easy_setopt(h, CURLOPT_RANGE, from > 0 ? range.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  CURLcode code = impl_->perform();
  // ctx lives on this stack frame, so the handle must not keep a pointer to it.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // A recorded exception wins over a stop, and a stop wins over the write error that the stop
  // itself caused in libcurl.
  if (ctx.failure) return fail(std::move(*ctx.failure));
  if (ctx.stopped) return BodyEnd::stopped;
  if (code != CURLE_OK) return fail(impl_->error_text(code));
  // An empty body never reaches on_body, so begin runs here so that the receiver still sees the
  // status; a false return counts as stopped.
  if (!ctx.begun && !ctx.begin()) return BodyEnd::stopped;
  return BodyEnd::complete;
}

}  // namespace kivo_desktop::ai
