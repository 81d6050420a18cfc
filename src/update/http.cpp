#include "update/http.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <new>
#include <memory>

#include "framework/text.h"
#include "update/release.h"
#ifdef KIVO_TEST_HOOKS
#include "update/test_hooks.h"
#endif

namespace kivo_desktop::update {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool lower_equals(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower_word[i]) return false;
  return true;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlTextFree> owned(raw);
  return std::string(raw);
}

struct Transfer {
  HttpHead head;
  const PieceSink* sink = nullptr;
  std::optional<std::string> failure;  // why the transfer was stopped
};

// Each answer of a redirect chain starts with its status line; the last one counts. Only the
// code is taken from it.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head = {};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1);
      long status = 0;
      std::from_chars(code.data(), code.data() + code.size(), status);
      t->head.status = status;
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && lower_equals(line.substr(0, colon), "content-length"))
    t->head.content_length = parse_content_length(line.substr(colon + 1));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->head.status < 200 || t->head.status > 299) return n;  // an error page: not kept
  Result<void> taken = [&]() -> Result<void> {
    // Nothing may unwind through libcurl: what the sink throws becomes the transfer's error.
    try {
      return (*t->sink)({reinterpret_cast<const std::uint8_t*>(data), n}, t->head);
    } catch (const std::bad_alloc&) {
      return fail("There is not enough memory for the update");
    } catch (...) {
      return fail("The update could not be received");
    }
  }();
  if (!taken) {
    t->failure = std::move(taken.error());
    return 0;
  }
  return n;
}

}  // namespace

Result<void> check_address(std::string_view url, [[maybe_unused]] Transport transport) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) std::abort();
  std::string text(url);
  auto refused = [&] { return fail(fmt("The update address {} is refused: only https is allowed", url)); };
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refused();
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return refused();
  if (lower(*scheme) == "https") return {};
#ifdef KIVO_TEST_HOOKS
  if (transport == Transport::local_http_too && lower(*scheme) == "http" && *host == "127.0.0.1")
    return {};
#endif
  return refused();
}

Result<HttpHead> http_get(std::string_view url, Transport transport, const HttpLimits& limits,
                          const PieceSink& sink) {
  if (auto ok = check_address(url, transport); !ok) return fail(ok.error());
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return fail("The network library could not be started");
  std::string text(url);
  Transfer t;
  t.sink = &sink;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const char* protocols = transport == Transport::https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
#ifdef KIVO_TEST_HOOKS
  // A local stand-in service is never reached through a proxy from the environment.
  if (transport == Transport::local_http_too) curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1");
  apply_test_transport(c);
#endif
  CURLcode rc = curl_easy_perform(c);
  if (t.failure) return fail(std::move(*t.failure));
  if (rc != CURLE_OK) {
    std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return fail(why);
  }
  return t.head;
}

std::string status_text(const HttpHead& head) {
  std::string_view reason = reason_phrase(head.status);
  return reason.empty() ? std::to_string(head.status) : fmt("{} {}", head.status, reason);
}

}  // namespace kivo_desktop::update
