#pragma once
// One page command call and its reply, as the framework hands them to the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo_desktop::framework {

class App;
using Bytes = std::vector<std::uint8_t>;

struct CommandReply {
  enum class Kind { json, raw, error };
  Kind kind = Kind::error;
  std::string text;  // JSON text or error text
  Bytes bytes;       // raw reply
  // A raw reply of this many bytes that the command wrote into the room its channel lent
  // (see ReplyChannel::room); `bytes` stays empty then.
  std::size_t in_room = 0;

  static CommandReply json(std::string text) { return {Kind::json, std::move(text), {}}; }
  static CommandReply raw(Bytes bytes) { return {Kind::raw, {}, std::move(bytes)}; }
  static CommandReply raw_in_room(std::size_t size) { return {Kind::raw, {}, {}, size}; }
  static CommandReply error(std::string text) { return {Kind::error, std::move(text), {}}; }
};

// Answers a call once. May be moved to and used from any thread; back ends finish the
// reply on their main loop. A channel dropped unanswered rejects the call.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  // Memory of exactly the asked size where a raw reply can be written in place, so that its
  // bytes are copied once on their way to the page; an empty span when there is none. What
  // it gives stays the call's until the call is answered. Callable from any thread.
  using Room = std::function<std::span<std::uint8_t>(std::size_t)>;
  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink, Room room = nullptr)
      : sink_(std::move(sink)), room_(std::move(room)) {}
  ReplyChannel(ReplyChannel&& other) noexcept
      : sink_(std::exchange(other.sink_, nullptr)), room_(std::exchange(other.room_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&& other) noexcept;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel();

  void send(CommandReply reply);
  bool answered() const { return !sink_; }
  std::span<std::uint8_t> room(std::size_t size) const;

 private:
  Sink sink_;
  Room room_;
};

// Bytes that a channel lends a call as its raw body, readable until the call is answered;
// `keep` holds the memory they lie in. That memory may be shared with the page's web
// process: read the bytes as untrusted input and never expect two reads to see the same.
struct LentBytes {
  std::span<const std::uint8_t> bytes;
  std::shared_ptr<const void> keep;
};

// The way a call came from its page.
enum class Carrier { direct, scheme, shared_memory };

struct Header {
  std::string name;  // lower case
  std::string value;
};

// Who sent the call; checked by the gate, then carried along untouched.
struct CallerRecord {
  std::string origin;        // origin of the sending frame
  std::string window_label;  // label of the sending web view
};

struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, Bytes, LentBytes> payload;  // argument object or raw body
  std::vector<Header> headers;
  App* app = nullptr;  // lives as long as the program
  ReplyChannel reply;
  CallerRecord caller;
  Carrier carrier = Carrier::direct;

  // The raw body, owned or lent; none for an argument object.
  std::optional<std::span<const std::uint8_t>> raw_body() const;
  // The raw body as bytes of the caller's own (a lent body is copied); empty for none.
  Bytes take_raw_body();
  const nlohmann::json* args() const { return std::get_if<nlohmann::json>(&payload); }
  // The raw value of a request header (names compare without letter case), if present.
  std::optional<std::string_view> header(std::string_view wanted) const;

  void answer(CommandReply r) { reply.send(std::move(r)); }
  void answer_json(std::string text) { answer(CommandReply::json(std::move(text))); }
  void answer_raw(Bytes bytes) { answer(CommandReply::raw(std::move(bytes))); }
  // Answers `size` raw bytes that `fill` writes: into the room the channel lends when it has
  // one (the bytes then go to the page without another copy), else into a buffer of the
  // call's own. An error of `fill` is the answer instead.
  void answer_raw_filled(std::size_t size,
                         const std::function<Result<void>(std::span<std::uint8_t>)>& fill);
  void answer_error(std::string text) { answer(CommandReply::error(std::move(text))); }
};

// Returns false when the name is no command of the program (the call stays unanswered).
using CommandHandler = std::function<bool(CommandCall&&)>;

}  // namespace kivo_desktop::framework
