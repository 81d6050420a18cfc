#pragma once
// One page command call and its reply, as the framework hands them to the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo_desktop::framework {

class App;
using Bytes = std::vector<std::uint8_t>;

struct CommandReply {
  enum class Kind { json, raw, error };
  Kind kind = Kind::error;
  std::string text;  // JSON text or error text
  Bytes bytes;       // raw reply

  static CommandReply json(std::string text) { return {Kind::json, std::move(text), {}}; }
  static CommandReply raw(Bytes bytes) { return {Kind::raw, {}, std::move(bytes)}; }
  static CommandReply error(std::string text) { return {Kind::error, std::move(text), {}}; }
};

// Answers a call once. May be moved to and used from any thread; back ends finish the
// reply on their main loop. A channel dropped unanswered rejects the call.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&& other) noexcept;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel();

  void send(CommandReply reply);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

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
  std::variant<nlohmann::json, Bytes> payload;  // argument object or raw body
  std::vector<Header> headers;
  App* app = nullptr;  // lives as long as the program
  ReplyChannel reply;
  CallerRecord caller;

  const Bytes* raw_body() const { return std::get_if<Bytes>(&payload); }
  const nlohmann::json* args() const { return std::get_if<nlohmann::json>(&payload); }
  // The raw value of a request header (names compare without letter case), if present.
  std::optional<std::string_view> header(std::string_view name) const;

  void answer(CommandReply r) { reply.send(std::move(r)); }
  void answer_json(std::string text) { answer(CommandReply::json(std::move(text))); }
  void answer_raw(Bytes bytes) { answer(CommandReply::raw(std::move(bytes))); }
  void answer_error(std::string text) { answer(CommandReply::error(std::move(text))); }
};

// Returns false when the name is no command of the program (the call stays unanswered).
using CommandHandler = std::function<bool(CommandCall&&)>;

}  // namespace kivo_desktop::framework
