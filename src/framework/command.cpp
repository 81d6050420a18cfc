#include "framework/command.h"

#include <strings.h>

namespace kivo_desktop::framework {

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_(CommandReply::error("command ended without an answer"));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

ReplyChannel::~ReplyChannel() {
  if (sink_) sink_(CommandReply::error("command ended without an answer"));
}

void ReplyChannel::send(CommandReply reply) {
  auto sink = std::exchange(sink_, nullptr);
  if (sink) sink(std::move(reply));
}

std::optional<std::string_view> CommandCall::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace kivo_desktop::framework
