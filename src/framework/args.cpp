/*
 * Reads typed arguments out of a command call's JSON payload. Every failure uses one text shape:
 * "invalid args `key` for command `name`: reason". lookup finds the value, or reports a raw byte
 * payload or a missing key. The readers then check the value's type, and read_u64 is shared by
 * both integer readers. describe names the offending value, so the reason shows what was actually
 * sent.
 */
#include "framework/args.h"

#include "base/text.h"

namespace kivo_desktop::framework {
namespace {

std::string invalid(const CommandCall& call, std::string_view key, std::string_view reason) {
  return fmt("invalid args `{}` for command `{}`: {}", key, call.name, reason);
}

// How the JSON reader names a value of the wrong type.
std::string describe(const nlohmann::json& v) {
  // Signed and unsigned integers are separate JSON value types, so each is read at its own width;
  // -3 gives "integer `-3`". Strings are dumped, so they appear quoted and escaped.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::string: return fmt("string {}", v.dump());
    case nlohmann::json::value_t::number_unsigned:
      return fmt("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return fmt("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// The value under key, or the error for a missing key or a raw payload.
Result<const nlohmann::json*> lookup(const CommandCall& call, std::string_view key, bool optional) {
  const nlohmann::json* args = call.args();
  if (!args) {
    return fail(invalid(call, key,
                        fmt("command {} expected a value for key {} but the IPC call used a "
                            "bytes payload",
                            call.name, key)));
  }
  // A payload that is not an object, such as an array or a number, counts as having no keys and
  // falls through to the optional or missing-key path.
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  // A null pointer means an absent optional key, which is kept distinct from a present JSON null.
  if (optional) return nullptr;
  return fail(invalid(call, key, fmt("command {} missing required key {}", call.name, key)));
}

Result<std::uint64_t> read_u64(const CommandCall& call, std::string_view key,
                               const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // After the unsigned case, any integer left is signed, because the parser stores non-negative
  // whole numbers as unsigned. So -1 is reported as an invalid value, while 1.5 or "7" is an
  // invalid type.
  if (v.is_number_integer())
    return fail(invalid(call, key, fmt("invalid value: {}, expected u64", describe(v))));
  return fail(invalid(call, key, fmt("invalid type: {}, expected u64", describe(v))));
}

}  // namespace

Result<std::string> arg_text(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  if (!(*v)->is_string())
    return fail(invalid(call, key, fmt("invalid type: {}, expected a string", describe(**v))));
  return (*v)->get<std::string>();
}

Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return fail(v.error());
  return read_u64(call, key, **v);
}

Result<std::uint64_t> arg_index(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, true);
  if (!v) return fail(v.error());
  // A missing key and an explicit null both give index 0; any other value must pass the same u64
  // check as arg_u64.
  if (*v == nullptr || (*v)->is_null()) return 0;
  return read_u64(call, key, **v);
}

}  // namespace kivo_desktop::framework
