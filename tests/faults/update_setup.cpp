/*
 * Prepares a signed update: a release key, a 200,000-byte shell installer that leaves a mark file
 * when it runs, and an update service whose answer carries version 2.0.0, the installer URL and
 * the base64 signature. env points TMPDIR and the mark into the home, and install asks kivo_update
 * to install, then polls until the state is "gone" or "error".
 */
#include "faults/update_setup.h"

namespace kivo_test {

using nlohmann::json;
using namespace std::chrono_literals;

UpdateSetup::UpdateSetup() : key_(make_key(keys_.root(), "release")) {
  // The script writes its own path to the mark's part file and then renames it, so the mark
  // appears whole.
  installer_ =
      "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$KIVO_TEST_MARK.part\" && mv \"$KIVO_TEST_MARK.part\" "
      "\"$KIVO_TEST_MARK\"\nexit 0\n#";
  // The padding follows a '#', so the shell reads it as a comment.
  installer_.append(200'000 - installer_.size(), 'x');
  write_file(keys_.root() / "installer", installer_);
  auto signature = sign(key_, keys_.root() / "installer",
                        {.legacy = false, .trusted_comment = "", .version = "2.0.0"});
  service_.answer(200, json{{"version", "2.0.0"},
                            {"url", service_.installer_url()},
                            {"signature", base64(signature)}}
                           .dump());
  service_.installer(installer_, true);
}

std::vector<std::string> UpdateSetup::options() const {
  // A wait of 3,600,000 ms, one hour.
  return {"--update-endpoint", service_.endpoint_template(), "--update-pubkey",
          key_.public_base64,  "--update-wait-ms",           "3600000"};
}

std::map<std::string, std::string> UpdateSetup::env(const TempHome& home) {
  std::filesystem::create_directories(tmp(home));
  auto vars = home.env();
  vars["TMPDIR"] = tmp(home).string();
  vars["KIVO_TEST_MARK"] = mark(home).string();
  return vars;
}

json UpdateSetup::install(KivoCall& driver, const Call& call) {
  auto status = [&](const char* action) {
    auto answer = call({{"cmd", "kivo_update"}, {"args", {{"action", action}}}});
    return answer["kind"] == "json" ? answer["body"] : json{{"state", "gone"}};
  };
  json last = status("install");
  // Each round sends a wait of 5 ms before polling the status, with no added pause between rounds,
  // for up to 60 s.
  wait_for(
      [&] {
        driver.send({{"wait_ms", 5}});
        last = status("");
        return last["state"] == "gone" || last["state"] == "error";
      },
      60s, 0ms);
  return last;
}

}  // namespace kivo_test
