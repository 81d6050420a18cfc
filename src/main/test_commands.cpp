// kivo_test_echo answers a raw body with the same bytes (or, with the
// header x-kivo-sink, with its length as JSON), {"len": N} with N bytes (byte i is i * 7,
// written in place), {"json": N} with a JSON string of N letters, {"error": TEXT} with that
// error, {"throw": TEXT} by throwing an exception (std::runtime_error) instead of answering,
// and any other object with the call as JSON (its arguments, origin, window label,
// x-kivo- headers and the way it came: "direct", "scheme" or "shared_memory").
// kivo_test_missing is granted but no dispatcher serves it.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "framework/json_writer.h"
#include "main/build_config.h"
#include "main/test_commands.h"

namespace kivo_desktop::main {
namespace {

const char* carrier_name(framework::Carrier carrier) {
  switch (carrier) {
    case framework::Carrier::scheme: return "scheme";
    case framework::Carrier::shared_memory: return "shared_memory";
    case framework::Carrier::direct: break;
  }
  return "direct";
}

void kivo_test_echo(framework::CommandCall call) {
  if (auto raw = call.raw_body()) {
    if (call.header("x-kivo-sink")) {
      call.answer_json(std::to_string(raw->size()));
      return;
    }
    call.answer_raw(call.take_raw_body());
    return;
  }
  const auto& args = *call.args();
  if (args.contains("error") && args["error"].is_string()) {
    call.answer_error(args["error"].get<std::string>());
    return;
  }
  if (args.contains("throw") && args["throw"].is_string())
    throw std::runtime_error(args["throw"].get<std::string>());
  if (args.contains("len") && args["len"].is_number_unsigned()) {
    call.answer_raw_filled(args["len"].get<std::size_t>(),
                           [](std::span<std::uint8_t> out) -> Result<void> {
                             // The pattern repeats every 256 bytes: written once, then copied in
                             // doubling steps, so that the benchmarks measure the channel rather
                             // than this loop.
                             std::size_t done = std::min<std::size_t>(out.size(), 256);
                             for (std::size_t i = 0; i < done; ++i)
                               out[i] = static_cast<std::uint8_t>(i * 7);
                             while (done < out.size()) {
                               std::size_t n = std::min(done, out.size() - done);
                               std::memcpy(out.data() + done, out.data(), n);
                               done += n;
                             }
                             return {};
                           });
    return;
  }
  if (args.contains("json") && args["json"].is_number_unsigned()) {
    call.answer_json(framework::json_string(std::string(args["json"].get<std::size_t>(), 'j')));
    return;
  }
  framework::JsonWriter w;
  w.begin_object().key("args").value(args.dump()).key("origin").value(call.caller.origin);
  w.key("label").value(call.caller.window_label).key("headers").begin_object();
  for (const auto& h : call.headers)
    if (h.name.starts_with("x-kivo-")) w.key(h.name).value(h.value);
  w.end_object().key("via").value(carrier_name(call.carrier)).end_object();
  call.answer_json(w.take());
}

}  // namespace

const std::vector<Command>& test_command_table() {
  static const std::vector<Command> table = {{"kivo_test_echo", Runs::main_thread, kivo_test_echo}};
  return table;
}

void add_test_extras(framework::AppContext& ctx) {
  const std::string host = build::platform_host;
  for (const char* cmd : {"kivo_test_echo", "kivo_test_missing"})
    for (const std::string& p : {"https://" + host + "/*", "https://www." + host + "/*"})
      ctx.acl.allow(cmd, {*framework::UrlPattern::parse(p), {"main"}});
  // A built-in page that takes its scripts from the test's stand-in platform. Stored as it
  // is, uncompressed: the asset table serves such entries without decoding them.
  ctx.assets.add_plain("/probe.html",
                       "<!doctype html><meta charset=\"utf-8\"><script src=\"https://" + host +
                           "/control.js?client=builtin\"></script>");
}

}  // namespace kivo_desktop::main
