// The headless driver: the dispatcher's "not handled" and the driver's own lines.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {
namespace {

TEST(Driver, NamesThatAreNoCommandAreUnhandled) {
  TempHome home;
  KivoCall driver(home.env());
  for (const char* name :
       {"", "KIVO_LIST", "kivo_list ", "kivo_lis", "kivo_listx", "plugin:dialog|message"})
    EXPECT_EQ(driver.cmd(name)["kind"], "unhandled") << name;
  EXPECT_EQ(
      driver.call({{"second_launch", {{"args", nlohmann::json::array()}, {"cwd", "/"}}}})["kind"],
      "done");
  driver.send({{"wait_ms", 5}});
  EXPECT_EQ(driver.call({{"nothing", 1}})["kind"], "driver_error");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
