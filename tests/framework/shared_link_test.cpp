// The program's side of a page's shared-memory channel, driven over a real socket pair and
// real shared memory by a test that plays the page's web process, well behaved or not.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/shared_link.h"
#include "framework/headless/headless.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {
namespace {

// Shorthands for the wire constants: a call without a slot, and a body carried in the message
// rather than in the slot.
constexpr std::uint32_t no_slot = wire::no_slot;
constexpr std::uint64_t in_message = wire::body_inline;
// The only origin granted the test commands; a call from any other origin is refused.
constexpr char platform[] = "https://kivo.example";

// One request as the page would send it; the defaults give an echo of {} in the message, from the
// granted origin, on slot 0.
struct Call {
  std::uint32_t slot = 0;
  std::string name = "echo";
  std::string origin = platform;
  wire::Kind kind = wire::Kind::json;
  std::uint64_t body_in_slot = in_message;  // or the body's size in the slot
  std::string body = "{}";                  // when in the message
};

// A decoded reply: its kind, where its body was found, and the bytes copied out of the message,
// the call's slot or the mapped descriptor.
struct Answer {
  wire::Kind kind;
  wire::Place place;
  std::vector<std::uint8_t> bytes;  // wherever they were
  // True when a descriptor came with the reply and could be mapped.
  bool sealed_descriptor = false;
};

// Grants echo, hold, fill and reverse to any page under the platform origin in the view labelled
// main, which is what the link's SendingView reports.
AppContext granted_context() {
  AppContext context;
  for (const char* name : {"echo", "hold", "fill", "reverse"})
    context.acl.allow(name, {*UrlPattern::parse(std::string(platform) + "/*"), {"main"}});
  return context;
}

class SharedLinkTest : public ::testing::Test {
 protected:
  // Makes a connected socket pair and one shared region of slot_count slots; the link takes one
  // socket end and the region, while the test keeps the other end and its own mapping of a
  // duplicated descriptor to play the page.
  void SetUp() override {
    sys::UniqueFd here, there;
    ASSERT_TRUE(PacketSocket::make_pair(here, there));
    auto memory = sys::SharedMemory::create("test-channel", wire::slot_count * wire::slot_size);
    ASSERT_TRUE(memory) << memory.error();
    auto page_view = sys::SharedMemory::map(sys::UniqueFd(::dup(memory->fd())), true, true);
    ASSERT_TRUE(page_view) << page_view.error();
    page_memory.emplace(std::move(*page_view));
    page.emplace(std::move(there));
    // The link's callbacks: serve dispatches calls, the sender is always the main view at a page
    // under the platform origin, and a broken rule sets broken and releases the link.
    link = std::make_shared<SharedLink>(
        app, [this](CommandCall&& call) { return serve(std::move(call)); },
        [] {
          return SendingView{"main", std::string(platform) + "/review"};
        },
        [this](SharedLink*) {
          broken = true;
          link.reset();  // as its owner does: the socket closes
        },
        std::move(here), std::move(*memory));
  }

  // The commands of this test.
  bool serve(CommandCall&& call) {
    if (call.name == "hold") {
      held.push_back(std::move(call));
    } else if (call.name == "fill") {
      // len is read by dumping the JSON number and parsing that text as unsigned long.
      call.answer_raw_filled(std::stoul(call.args()->at("len").dump()),
                             [](std::span<std::uint8_t> out) {
                               for (std::size_t i = 0; i < out.size(); ++i)
                                 out[i] = static_cast<std::uint8_t>(i * 7);
                               return Result<void>();
                             });
    } else if (call.name == "reverse") {
      // Reads its body while it writes the reply: the two must never share memory.
      auto body = *call.raw_body();
      call.answer_raw_filled(body.size(), [&](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = body[body.size() - 1 - i];
        return Result<void>();
      });
    } else if (call.name == "echo") {
      if (call.raw_body()) {
        call.answer_raw(call.take_raw_body());
      } else {
        call.answer_json(call.args()->dump());
      }
    } else {
      return false;
    }
    return true;
  }

  // The test's view of slot k: slot_size bytes starting at k*slot_size in the shared region.
  std::span<std::uint8_t> slot(std::uint32_t k) {
    return page_memory->bytes().subspan(k * wire::slot_size, wire::slot_size);
  }

  // Encodes a request as (id, slot, name, origin, empty headers, kind, body size in the slot or
  // body_inline, inline body) and sends it, with a descriptor when fd is not -1.
  void send(const Call& call, std::uint32_t id = 1, int fd = -1) {
    GVariantBuilder headers;
    g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ayay)"));
    std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(call.body.data()),
                                       call.body.size());
    sys::GVariantPtr request(g_variant_ref_sink(g_variant_new(
        "(uuss@a(ayay)yt@ay)", id, call.slot, call.name.c_str(), call.origin.c_str(),
        g_variant_builder_end(&headers), static_cast<guint8>(call.kind), call.body_in_slot,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1))));
    // The variant's serialized bytes go out as one packet.
    send_bytes({static_cast<const std::uint8_t*>(g_variant_get_data(request.get())),
                g_variant_get_size(request.get())},
               fd);
  }

  void send_bytes(std::span<const std::uint8_t> bytes, int fd = -1) {
    // A failed send ends the calling test function; done means the whole packet went.
    ASSERT_EQ(page->send(bytes, fd), PacketSocket::Status::done);
  }

  // Turns the main loop until the program answers or closes; none when it closed.
  std::optional<Answer> receive(std::uint32_t slot_of_call) {
    std::vector<std::uint8_t> packet;
    sys::UniqueFd fd;
    // At most 2000 turns of a 10 ms poll, about 20 seconds, before the test fails.
    for (int turns = 0; turns < 2000; ++turns) {
      // Drains pending events without blocking, so the link on this thread's loop can read the
      // request and write its answer.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd p{page->fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      auto status = page->receive(packet, wire::message_limit, fd);
      // later means nothing complete to read yet, so the loop turns again.
      if (status == PacketSocket::Status::later) continue;
      // A closed socket is how an ended channel shows, and it is reported as no answer.
      if (status == PacketSocket::Status::closed) return std::nullopt;
      // The reply is decoded as (id, kind, place, size, inline bytes); the id is not checked.
      sys::GVariantPtr reply(g_variant_ref_sink(
          g_variant_new_from_data(G_VARIANT_TYPE(wire::reply_type), packet.data(), packet.size(),
                                  FALSE, nullptr, nullptr)));
      guint32 id;
      guint8 kind, place;
      guint64 size;
      GVariant* inline_bytes;
      g_variant_get(reply.get(), "(uyyt@ay)", &id, &kind, &place, &size, &inline_bytes);
      // Owns the byte array that g_variant_get handed out, so it is released.
      sys::GVariantPtr owned(inline_bytes);
      Answer a{static_cast<wire::Kind>(kind), static_cast<wire::Place>(place), {}};
      if (a.place == wire::Place::in_message) {
        gsize n;
        auto* data =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(inline_bytes, &n, 1));
        a.bytes.assign(data, data + n);
      } else if (a.place == wire::Place::slot) {
        // A slot reply is the first size bytes of the call's own slot.
        auto bytes = slot(slot_of_call).first(size);
        a.bytes.assign(bytes.begin(), bytes.end());
      } else {
        // Otherwise the body is in the descriptor that came with the packet, and only its first
        // size bytes are the answer.
        auto mapped = sys::SharedMemory::map(std::move(fd), false, true);
        a.sealed_descriptor = mapped.has_value();
        if (mapped)
          a.bytes.assign(mapped->bytes().begin(),
                         mapped->bytes().begin() + static_cast<long>(size));
      }
      return a;
    }
    ADD_FAILURE() << "no answer and no end";
    return std::nullopt;
  }

  static std::string text(const Answer& a) { return {a.bytes.begin(), a.bytes.end()}; }

  // The app the link is built on, with the test commands granted.
  HeadlessApp app{Builder{}, granted_context()};
  std::optional<sys::SharedMemory> page_memory;
  std::optional<PacketSocket> page;
  std::shared_ptr<SharedLink> link;
  // Calls of hold, kept unanswered until the test answers them itself.
  std::vector<CommandCall> held;
  // Set by the link's broken callback.
  bool broken = false;
};

// Each case sends one call and checks the reply's kind, where its body was placed and its bytes; a
// descriptor must come exactly when the place is descriptor.
TEST_F(SharedLinkTest, AnswersEachKindInTheRightPlace) {
  // A 1 MiB body of i*31 bytes, and its reverse for the reverse command.
  std::vector<std::uint8_t> body(1 << 20);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<std::uint8_t> reversed(body.rbegin(), body.rend());
  // 3 MiB of i*7, the bytes fill produces for len 3145728 (3 << 20).
  std::vector<std::uint8_t> pattern(3 << 20);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  auto big_pattern = pattern;
  // One slot plus 5 bytes of the same pattern; the case asks fill for len 33554437, so that reply
  // cannot fit in any slot.
  big_pattern.resize(wire::slot_size + 5);
  for (std::size_t i = 0; i < big_pattern.size(); ++i)
    big_pattern[i] = static_cast<std::uint8_t>(i * 7);

  struct Case {
    const char* what;
    Call call;
    const std::vector<std::uint8_t>* body_in_slot;
    wire::Kind kind;
    wire::Place place;
    std::string text;                            // JSON or error text
    const std::vector<std::uint8_t>* raw;        // the raw answer
  };
  const std::string refused = "Command echo not allowed by ACL";
  // Raw answers that fit go back in the call's slot; a call without a slot, or a reply larger than
  // a slot, gets a descriptor; JSON arguments in the slot are answered in the message; refused
  // calls, including the origin null, get the ACL text.
  std::vector<Case> cases = {
      {"JSON arguments, JSON answer",
       {0, "echo", platform, wire::Kind::json, in_message, R"({"a":1})"},
       nullptr,
       wire::Kind::json,
       wire::Place::in_message,
       R"({"a":1})",
       nullptr},
      {"JSON arguments in the slot",
       {0, "echo", platform, wire::Kind::json, 7, ""},
       nullptr,
       wire::Kind::json,
       wire::Place::in_message,
       R"({"b":2})",
       nullptr},
      {"raw body in the slot, copied answer",
       {1, "echo", platform, wire::Kind::raw, body.size(), ""},
       &body,
       wire::Kind::raw,
       wire::Place::slot,
       "",
       &body},
      {"raw body in the slot, reply written while the body is read",
       {2, "reverse", platform, wire::Kind::raw, body.size(), ""},
       &body,
       wire::Kind::raw,
       wire::Place::slot,
       "",
       &reversed},
      {"reply written in place",
       {3, "fill", platform, wire::Kind::json, in_message, R"({"len":3145728})"},
       nullptr,
       wire::Kind::raw,
       wire::Place::slot,
       "",
       &pattern},
      {"reply without a slot",
       {no_slot, "fill", platform, wire::Kind::json, in_message, R"({"len":3145728})"},
       nullptr,
       wire::Kind::raw,
       wire::Place::descriptor,
       "",
       &pattern},
      {"reply larger than a slot",
       {0, "fill", platform, wire::Kind::json, in_message, R"({"len":33554437})"},
       nullptr,
       wire::Kind::raw,
       wire::Place::descriptor,
       "",
       &big_pattern},
      {"a foreign document",
       {0, "echo", "https://foreign.example", wire::Kind::json, in_message, "{}"},
       nullptr,
       wire::Kind::error,
       wire::Place::in_message,
       refused,
       nullptr},
      {"no origin",
       {0, "echo", "null", wire::Kind::json, in_message, "{}"},
       nullptr,
       wire::Kind::error,
       wire::Place::in_message,
       refused,
       nullptr},
      {"unknown command",
       {0, "missing", platform, wire::Kind::json, in_message, "{}"},
       nullptr,
       wire::Kind::error,
       wire::Place::in_message,
       "Command missing not allowed by ACL",
       nullptr},
  };
  // Each call gets a fresh id.
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Raw bodies are copied into the call's slot before sending, as the page would do.
    if (c.body_in_slot) std::ranges::copy(*c.body_in_slot, slot(c.call.slot).begin());
    // For JSON declared in the slot, the 7 bytes of {"b":2} go there, which is why that case
    // expects {"b":2} though its message body is empty.
    if (c.call.kind == wire::Kind::json && c.call.body_in_slot != in_message) {
      std::memcpy(slot(c.call.slot).data(), R"({"b":2})", 7);
    }
    send(c.call, id++);
    auto answer = receive(c.call.slot);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, c.kind);
    EXPECT_EQ(answer->place, c.place);
    if (c.raw) {
      EXPECT_TRUE(answer->bytes == *c.raw) << answer->bytes.size() << " bytes";
    } else {
      EXPECT_EQ(text(*answer), c.text);
    }
    EXPECT_EQ(answer->sealed_descriptor, c.place == wire::Place::descriptor);
  }
  // None of these calls, refused ones included, may end the channel.
  EXPECT_FALSE(broken);
}

// Each case breaks a wire rule: the link must close its socket, which receive sees as no answer,
// and call the broken callback.
TEST_F(SharedLinkTest, EndsTheChannelOnAnyBrokenRule) {
  struct Case {
    const char* what;
    Call call;
  };
  // slot_count is one past the last slot, slot_size + 1 is over a slot, a slot body needs a slot,
  // and 7 is a kind the wire does not know.
  const Case cases[] = {
      {"a slot that does not exist",
       {wire::slot_count, "echo", platform, wire::Kind::json, in_message, "{}"}},
      {"a body larger than a slot",
       {0, "echo", platform, wire::Kind::raw, wire::slot_size + 1, ""}},
      {"a body in the slot of a call without one",
       {no_slot, "echo", platform, wire::Kind::raw, 10, ""}},
      {"a body of no known kind",
       {0, "echo", platform, static_cast<wire::Kind>(7), in_message, "{}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh link and page for each case, since the last one was released.
    TearDown();
    SetUp();
    send(c.call);
    EXPECT_FALSE(receive(0));
    EXPECT_TRUE(broken);
  }
}

// A slot belongs to its call until that call is answered; another call on it before then ends the
// channel.
TEST_F(SharedLinkTest, ASlotIsOneCallsUntilItsAnswer) {
  send({0, "hold", platform, wire::Kind::raw, 16, ""}, 1);
  // Turns the loop, blocking, until the hold call has reached serve.
  while (held.empty() && g_main_context_iteration(nullptr, TRUE)) {
  }
  ASSERT_EQ(held.size(), 1u);
  // Another slot is fine meanwhile, and gives its slot back with its answer.
  send({1, "echo", platform, wire::Kind::json, in_message, "{}"}, 2);
  ASSERT_TRUE(receive(1));
  // Slot 1 is free again after its answer, so a second call on it is accepted.
  send({1, "echo", platform, wire::Kind::json, in_message, "{}"}, 3);
  ASSERT_TRUE(receive(1));
  // Answering the held call sends its reply and frees slot 0 for the echo that follows.
  held.front().answer_json("1");
  ASSERT_TRUE(receive(0));
  send({0, "echo", platform, wire::Kind::json, in_message, "{}"}, 4);
  ASSERT_TRUE(receive(0));
  EXPECT_FALSE(broken);

  // Slot 2 is taken by an unanswered hold, so the echo on it breaks the rule.
  send({2, "hold", platform, wire::Kind::json, in_message, "{}"}, 5);
  send({2, "echo", platform, wire::Kind::json, in_message, "{}"}, 6);
  EXPECT_FALSE(receive(2));
  EXPECT_TRUE(broken);
}

TEST_F(SharedLinkTest, ARefusedCallLeavesNothingOfTheSlot) {
  // What an earlier call left in the slot stays there; the refused call learns nothing of it.
  std::ranges::fill(slot(0), 0xab);
  // The call is refused by origin, so fill never runs; the answer carries only the ACL text and
  // none of the 0xab bytes.
  send({0, "fill", "https://foreign.example", wire::Kind::json, in_message, R"({"len":1024})"});
  auto answer = receive(0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, wire::Kind::error);
  EXPECT_EQ(text(*answer), "Command fill not allowed by ACL");
}

// A descriptor sent by the page ends the channel even when the call itself is valid.
TEST_F(SharedLinkTest, NoDescriptorsComeFromThePage) {
  // A duplicate of standard input serves as the descriptor.
  sys::UniqueFd spare(::dup(0));
  send({0, "echo", platform, wire::Kind::json, in_message, "{}"}, 1, spare.get());
  EXPECT_FALSE(receive(0));
  EXPECT_TRUE(broken);
}

// Bytes that do not decode as a request are answered as a call with an empty name, which the ACL
// refuses, hence the two spaces in the text.
TEST_F(SharedLinkTest, BytesOfNoCallAreARefusedCallOfNoName) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  send_bytes(junk);
  auto answer = receive(0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, wire::Kind::error);
  EXPECT_EQ(text(*answer), "Command  not allowed by ACL");
}

}  // namespace
}  // namespace kivo_desktop::framework::gtk
