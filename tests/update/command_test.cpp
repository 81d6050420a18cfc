// kivo_update in process, against the status record that a running update task leaves.
#include <gtest/gtest.h>

#include <optional>

#include "framework/headless/headless.h"
#include "update/update.h"

namespace kivo_desktop::update {
namespace {

using nlohmann::json;

json answer(framework::App& app, std::string_view action) {
  std::optional<framework::CommandReply> reply;
  framework::CommandCall call;
  call.name = "kivo_update";
  call.payload = json{{"action", action}};
  call.app = &app;
  call.reply = framework::ReplyChannel([&](framework::CommandReply r) { reply = std::move(r); });
  kivo_update(std::move(call));
  EXPECT_TRUE(reply && reply->kind == framework::CommandReply::Kind::json);
  return reply ? json::parse(reply->text) : json();
}

// A request that finds a task running starts nothing and shows that task's state as it is. The
// start-up task holds the machinery over "error" while its warning box is open; no check follows.
TEST(UpdateCommand, ARequestWhileATaskRunsShowsItsState) {
  framework::Builder builder;
  builder.manage<Upd>();
  framework::HeadlessApp app(std::move(builder), framework::AppContext{});
  auto& upd = app.state<Upd>();
  ASSERT_TRUE(upd.claim());
  for (const char* state : {"checking", "ready", "getting", "installing", "error"}) {
    upd.write([&](UpdStatus& s) {
      s.state = state;
      s.error = "before";
    });
    for (const char* action : {"check", "install"}) {
      auto a = answer(app, action);
      EXPECT_EQ(a["state"], state) << action;
      EXPECT_EQ(a["error"], "before") << action;
    }
  }
  EXPECT_FALSE(upd.claim());
  upd.release();
}

}  // namespace
}  // namespace kivo_desktop::update
