#pragma once
// The access-control gate in front of the command dispatcher.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::framework {

// A URL pattern of the form "https://<host>/<path>*": that scheme, exactly that host, the
// scheme's default port, a path starting with the given prefix; user, query and fragment free.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view text);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_, scheme_, host_, path_prefix_;
};

struct GrantEntry {
  UrlPattern url;
  std::vector<std::string> windows;  // label patterns
};

class AccessControl {
 public:
  void allow(std::string command, GrantEntry entry);
  // Admits the call, or gives the refusal text "Command {} not allowed by ACL". The one
  // decision for every path a call takes. `frame_origin` is the sending frame's origin,
  // `top_level` the origin or address of the sending web view's top-level document, `label`
  // the sending web view's label. Both the frame and the top-level document must be granted:
  // a foreign frame in a platform page may not call, nor a platform frame in a foreign page.
  std::optional<std::string> check(std::string_view command, std::string_view frame_origin,
                                   std::string_view top_level, std::string_view label) const;
  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const {
    return allowed_;
  }

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
};

// Glob match of a label against a label pattern ("*" and "?").
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace kivo_desktop::framework
