/*
 * Deleters that hand each libcurl handle kind to its matching cleanup call, so std::unique_ptr
 * frees easy handles, URL handles and libcurl-allocated text.
 */
#pragma once
// Owners for libcurl handles.
#include <curl/curl.h>

#include <memory>

namespace kivo_desktop::net {

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlText = std::unique_ptr<char, CurlTextFree>;

}  // namespace kivo_desktop::net
