/*
 * Implements the once-only reply channel and the call's payload and header accessors. A channel
 * holds its sink until the first send. send, move-assignment over a live channel and destruction
 * all consume the sink, the last two with an error reply, so a call whose channel had a sink is
 * answered once. The room function is cleared along with the sink, so no memory is lent after the
 * answer.
 */
#include "framework/command.h"

#include <strings.h>

namespace kivo_desktop::framework {

ReplyChannel& ReplyChannel::operator=(ReplyChannel&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_(CommandReply::error("command ended without an answer"));
    sink_ = std::exchange(other.sink_, nullptr);
    room_ = std::exchange(other.room_, nullptr);
  }
  return *this;
}

ReplyChannel::~ReplyChannel() {
  if (sink_) sink_(CommandReply::error("command ended without an answer"));
}

void ReplyChannel::send(CommandReply reply) {
  // The sink is taken out before it runs, so a nested send or the destructor finds it empty and
  // cannot answer a second time.
  auto sink = std::exchange(sink_, nullptr);
  room_ = nullptr;
  if (sink) sink(std::move(reply));
}

std::span<std::uint8_t> ReplyChannel::room(std::size_t size) const {
  if (!sink_ || !room_ || size == 0) return {};
  auto room = room_(size);
  // A room of any size other than the one asked for is refused, so callers either write exactly
  // size bytes or fall back.
  return room.size() == size ? room : std::span<std::uint8_t>();
}

std::optional<std::span<const std::uint8_t>> CommandCall::raw_body() const {
  if (const auto* owned = std::get_if<Bytes>(&payload))
    return std::span<const std::uint8_t>(*owned);
  if (const auto* lent = std::get_if<LentBytes>(&payload)) return lent->bytes;
  return std::nullopt;
}

Bytes CommandCall::take_raw_body() {
  if (auto* owned = std::get_if<Bytes>(&payload)) return std::move(*owned);
  // A lent body is copied, because its memory stays the channel's and may change while it is being
  // read.
  if (const auto* lent = std::get_if<LentBytes>(&payload))
    return Bytes(lent->bytes.begin(), lent->bytes.end());
  return {};
}

void CommandCall::answer_raw_filled(
    std::size_t size, const std::function<Result<void>(std::span<std::uint8_t>)>& fill) {
  // With a lent room the reply carries only the size; otherwise the bytes are filled into a
  // private buffer of size bytes.
  if (auto room = reply.room(size); !room.empty()) {
    if (auto filled = fill(room); !filled) return answer_error(filled.error());
    return answer(CommandReply::raw_in_room(size));
  }
  Bytes bytes(size);
  if (auto filled = fill(bytes); !filled) return answer_error(filled.error());
  answer_raw(std::move(bytes));
}

std::optional<std::string_view> CommandCall::header(std::string_view wanted) const {
  for (const auto& h : headers) {
    // Lengths are compared first, so strncasecmp over wanted.size() compares whole names:
    // "Content-Type" matches "content-type", but "content-type-x" does not.
    if (h.name.size() == wanted.size() &&
        ::strncasecmp(h.name.data(), wanted.data(), wanted.size()) == 0)
      return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace kivo_desktop::framework
