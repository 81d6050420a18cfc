/*
 * Runs the file commands inside the test process against one temporary home per process. home()
 * applies that home to the process environment once, and app() calls home() before it builds the
 * headless app, so the app always starts with the temporary folders. SetUp removes the working
 * folder so each test starts without one. run and run_raw build a CommandCall with a JSON or a
 * bytes payload, and call_now passes it to the command. call_now expects the reply to arrive
 * before the command returns.
 */
#include "files_fixture.h"

namespace kivo_desktop::files {

// Used in gtest failure messages; a raw reply prints only its byte count, so a large read does not
// flood the log.
std::ostream& operator<<(std::ostream& out, const Reply& r) {
  using Kind = framework::CommandReply::Kind;
  switch (r.kind) {
    case Kind::json: return out << "json " << r.text;
    case Kind::error: return out << "error " << r.text;
    case Kind::raw: return out << "raw of " << r.bytes.size() << " bytes";
  }
  return out;
}

// Function statics are set up once and thread-safely, so the comma expression applies the home to
// this process exactly once, on the first call. The cast to void only keeps the otherwise unused
// flag from warning.
kivo_test::TempHome& FilesTest::home() {
  static kivo_test::TempHome h;
  static const bool applied = (h.apply_to_this_process(), true);
  (void)applied;
  return h;
}

framework::HeadlessApp& FilesTest::app() {
  // Called only for its side effect: the environment must be in place before the app below is
  // constructed.
  home();
  static framework::HeadlessApp a(framework::Builder{}, framework::AppContext{});
  return a;
}

void FilesTest::SetUp() {
  // The error_code form keeps a missing folder from throwing, as on the first test.
  std::error_code ec;
  std::filesystem::remove_all(home().documents() / "Kivo", ec);
}

std::filesystem::path FilesTest::work() const {
  // weakly_canonical, because the folder may not exist yet when a test asks for it.
  return std::filesystem::weakly_canonical(home().documents() / "Kivo");
}

namespace {

Reply call_now(framework::CommandCall call, CommandFn fn) {
  // The reply slot is shared with the channel's copy of the lambda, so whatever the command sends
  // is still visible here after fn returns.
  auto reply = std::make_shared<std::optional<framework::CommandReply>>();
  call.reply =
      framework::ReplyChannel([reply](framework::CommandReply r) { *reply = std::move(r); });
  fn(std::move(call));
  // A command that answers later, or not at all, fails the test and yields a default Reply: kind
  // error, empty text.
  if (!*reply) ADD_FAILURE() << "command did not answer before it returned";
  if (!*reply) return {};
  return {(*reply)->kind, std::move((*reply)->text), std::move((*reply)->bytes)};
}

}  // namespace

Reply FilesTest::run(CommandFn fn, nlohmann::json args, std::string name) {
  framework::CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(args);
  call.app = &app();
  return call_now(std::move(call), fn);
}

Reply FilesTest::run_raw(CommandFn fn, framework::Bytes body,
                         const std::map<std::string, std::string>& headers, std::string name) {
  framework::CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(body);
  // Headers are added in the map's key order.
  for (const auto& [k, v] : headers) call.headers.push_back({k, v});
  call.app = &app();
  return call_now(std::move(call), fn);
}

Reply FilesTest::piece(std::optional<std::string> path, std::optional<std::string> at,
                       std::string_view body, std::optional<std::string> last) {
  std::map<std::string, std::string> headers;
  // Header names are lower case here; a missing optional leaves its header out entirely.
  if (path) headers["x-kivo-path"] = *path;
  if (at) headers["x-kivo-at"] = *at;
  if (last) headers["x-kivo-last"] = *last;
  return run_raw(kivo_write, framework::Bytes(body.begin(), body.end()), headers);
}

}  // namespace kivo_desktop::files
