/*
 * Turns the update service's texts into values. fill_endpoint builds the address of the check
 * request, parse_release reads the JSON answer into a Release, and parse_content_length reads a
 * download's announced size for the HTTP receiver.
 */
#include "update/release.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace kivo_desktop::update {
namespace {

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a value that itself contains a placeholder is
  // not expanded again, and the loop cannot run forever.
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// An optional text member: absent or null gives empty; any other type is an error.
bool optional_text(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint_template, std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target_word);
  replace_all(url, "{{arch}}", arch_word);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<Release> parse_release(std::string_view body) {
  // Parsing runs with exceptions off: a parse error gives a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail("The update service's answer is not a JSON object");
  Release r;
  auto version = doc.find("version");
  auto url = doc.find("url");
  // version and url must both be strings; an empty string still passes.
  if (version == doc.end() || !version->is_string() || url == doc.end() || !url->is_string())
    return fail("The update service's answer has no version or no url");
  r.version = version->get<std::string>();
  r.url = url->get<std::string>();
  // An optional member of another type, such as a number for notes, fails the whole answer, not
  // just that member.
  if (!optional_text(doc, "notes", r.notes) || !optional_text(doc, "pub_date", r.pub_date) ||
      !optional_text(doc, "signature", r.signature))
    return fail("The update service's answer has a member of the wrong type");
  return r;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n'))
    value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  // The digit check rejects inner blanks and a second sign, such as "10 20" or "+-5", so
  // from_chars is left to catch only overflow.
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A value above 2^64 - 1 makes from_chars report out of range, and the result is then nullopt.
  if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
  return n;
}

}  // namespace kivo_desktop::update
