#pragma once
// What the program and its web-process extension tell each other. Both sides are built from
// this one header; `wire_version` changes with any change below, and an extension that finds
// another version does nothing at all (the program then works without it).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo_desktop::framework::gtk::wire {

inline constexpr char wire_version[] = "kivo-web-process 2";

// ---- The program's scripts

// For each web view that carries the program's scripts: its page id, the invoke function's
// source (a function of the page's channel, run in every frame's documents) and the scripts
// for top-level documents. Sent as the extension's start data and, to processes already
// running, as a message of this name with the same value.
inline constexpr char scripts_message[] = "kivo-page-scripts";
inline constexpr char scripts_type[] = "(sa(tsas))";

// Set by the extension on the window of every document of every page before any script runs,
// and removed by the program's last user script. Window main's scripts also sit in WebKit's
// user content manager, which pop-ups share, each behind a test of this mark: they run only
// where no extension runs (none was found or it did not load).
inline constexpr char extension_mark[] = "__kivoWebProcess";

// ---- The shared-memory channel of one page
//
// The extension asks the web view for it with an `open_message` (no parameters); the answer
// carries (slot count, slot size) and two descriptors: one end of a socket pair of sequenced
// packets, and a memory file of count * size bytes whose size is sealed.
inline constexpr char open_message[] = "kivo-channel-open";
inline constexpr char open_answer_type[] = "(ut)";

// A slot is one call's memory: its body going in, then its raw reply coming out.
inline constexpr std::uint32_t slot_count = 4;
inline constexpr std::size_t slot_size = std::size_t{32} << 20;
inline constexpr std::uint32_t no_slot = 0xffffffffu;
// Bodies and replies up to this size travel inside the socket message instead.
inline constexpr std::size_t inline_limit = std::size_t{16} << 10;
// No message on the socket is larger.
inline constexpr std::size_t message_limit = std::size_t{128} << 10;

// A call, from the extension: (call id, slot or no_slot, command name as the page encoded it,
// origin of the calling document, headers as (name, value) bytes, body kind, body size in the
// slot or `body_inline`, the body itself when inline). The caller's slot travels with the call.
inline constexpr char request_type[] = "(uussa(ayay)ytay)";
inline constexpr std::uint64_t body_inline = ~std::uint64_t{0};

// The answer, from the program: (call id, kind, place, size, the bytes when inline). With
// `place::descriptor` the message carries a sealed memory file holding the bytes at its start.
// The answer hands the call's slot back.
inline constexpr char reply_type[] = "(uyytay)";

enum class Kind : std::uint8_t { json = 0, raw = 1, error = 2 };
enum class Place : std::uint8_t { in_message = 0, slot = 1, descriptor = 2 };

// An `ay` value of the bytes (floating), and the bytes of one.
inline GVariant* byte_array(std::span<const std::uint8_t> bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}
inline std::span<const std::uint8_t> bytes_of(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace kivo_desktop::framework::gtk::wire
