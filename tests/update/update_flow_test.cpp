// kivo_update and the start-up check through the kivo-call driver, against a stand-in
// update service on 127.0.0.1 and installers signed by Debian's minisign.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"
#include "update/signer.h"
#include "update/update_service.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char product[] = "Kivo Review";
constexpr char never[] = "3600000";  // keeps the start-up check out of the way

std::string percent_title(int n) { return std::string(product) + " \u00b7 Updating\u2026 " + std::to_string(n) + " %"; }
std::string mib_title(int n) { return std::string(product) + " \u00b7 Updating\u2026 " + std::to_string(n) + " MB"; }
const std::string installing_title = std::string(product) + " \u00b7 Installing the update\u2026";

class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new kivo_test::TempHome();
    key_ = new kivo_test::TestKey(kivo_test::make_key(keys_->root(), "release"));
    other_ = new kivo_test::TestKey(kivo_test::make_key(keys_->root(), "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
  }

  void SetUp() override { std::filesystem::create_directories(home_.root() / "tmp"); }

  std::filesystem::path mark() const { return home_.root() / "installer-ran"; }

  // A stand-in installer that notes its path and arguments, padded to about `size` bytes.
  std::string installer_bytes(std::size_t size = 4096) const {
    std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$KIVO_TEST_MARK.part\" && mv \"$KIVO_TEST_MARK.part\" "
        "\"$KIVO_TEST_MARK\"\nexit 0\n#";
    if (script.size() < size) script.append(size - script.size(), 'x');
    return script;
  }

  std::string signature_of(const std::string& bytes, const kivo_test::TestKey& key,
                           const kivo_test::SignOptions& options = {}) {
    auto file = home_.root() / "to-sign";
    kivo_test::write_file(file, bytes);
    return kivo_test::sign(key, file, options);
  }

  // Offers `version` with an installer and the Base64 of a signature file (may be empty).
  void offer(std::string_view version, const std::string& installer, const std::string& signature_file,
             bool announce_size = true, std::string url = "") {
    json release = {{"version", version},
                    {"notes", "Faster splits"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"url", url.empty() ? service_.installer_url() : url}};
    if (!signature_file.empty()) release["signature"] = kivo_test::base64(signature_file);
    service_.answer(200, release.dump());
    service_.installer(installer, announce_size);
  }
  void offer_signed(std::string_view version, std::size_t size = 4096, bool announce_size = true) {
    auto bytes = installer_bytes(size);
    offer(version, bytes, signature_of(bytes, *key_), announce_size);
  }
  // Offers an installer whose bytes were changed after signing.
  void offer_tampered(std::size_t size = 4096, bool announce_size = true) {
    auto bytes = installer_bytes(size);
    auto sig = signature_of(bytes, *key_);
    bytes.back() ^= 1;
    offer("2.0.0", bytes, sig, announce_size);
  }

  kivo_test::KivoCall driver(std::vector<std::string> extra = {}, std::string wait_ms = never) {
    auto env = home_.env();
    env["TMPDIR"] = (home_.root() / "tmp").string();
    env["KIVO_TEST_MARK"] = mark().string();
    std::vector<std::string> options = {"--update-endpoint", service_.endpoint_template(), "--update-pubkey",
                                        key_->public_base64, "--update-wait-ms", wait_ms};
    options.insert(options.end(), extra.begin(), extra.end());
    return kivo_test::KivoCall(env, options);
  }

  static json status(kivo_test::KivoCall& k, std::string_view action = "") {
    auto line = k.cmd("kivo_update", {{"action", action}});
    EXPECT_EQ(line["kind"], "json") << line;
    return line["body"];
  }
  // Polls the status until its state is `state`; the last answer.
  static json wait_state(kivo_test::KivoCall& k, std::string_view state) {
    json last;
    bool ok = kivo_test::wait_for([&] { return (last = status(k))["state"] == state; }, 30s);
    EXPECT_TRUE(ok) << "waiting for " << state << ", last " << last;
    return last;
  }
  static json seen(kivo_test::KivoCall& k) { return k.call({{"seen", true}}); }
  static json wait_dialogs(kivo_test::KivoCall& k, std::size_t n) {
    json last;
    bool ok = kivo_test::wait_for([&] { return (last = seen(k))["dialogs"].size() >= n; }, 30s);
    EXPECT_TRUE(ok) << "waiting for " << n << " boxes, last " << last;
    return last;
  }

  kivo_test::TempHome home_;
  kivo_test::UpdateService service_;
  static inline kivo_test::TempHome* keys_ = nullptr;
  static inline kivo_test::TestKey* key_ = nullptr;
  static inline kivo_test::TestKey* other_ = nullptr;
};

TEST_F(UpdateFlow, StatusBeforeAnyCheckAndActionsThatOnlyReport) {
  auto k = driver();
  json idle = {{"state", "idle"}, {"current", "1.0.0"}, {"version", ""}, {"notes", ""},
               {"done", 0},       {"total", 0},         {"error", ""}};
  for (const char* action : {"", "status", "Check", "INSTALL", " check"}) EXPECT_EQ(status(k, action), idle) << action;
  for (json args : {json::object(), json{{"action", 1}}, json{{"action", nullptr}}}) {
    auto line = k.cmd("kivo_update", args);
    EXPECT_EQ(line["kind"], "error") << args;
  }
  EXPECT_EQ(k.cmd("kivo_update", json::object())["body"],
            "invalid args `action` for command `kivo_update`: command kivo_update missing required key action");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdateFlow, NoNewerVersion) {
  struct Case {
    int status;
    std::string body;
    const char* state;
  } cases[] = {
      {204, "", "none"},
      {200, R"({"version":"1.0.0","url":"https://x/i","signature":"x"})", "none"},
      {200, R"({"version":"0.9.9","url":"https://x/i","signature":"x"})", "none"},
      {200, R"({"version":"1.0.0-rc.1","url":"https://x/i","signature":"x"})", "none"},
      {200, R"({"version":"1.0.0+build.9","url":"https://x/i","signature":"x"})", "none"},
      {500, R"({"message":"down"})", "offline"},
      {404, "", "offline"},
      {200, "not json", "offline"},
      {200, R"({"version":"two","url":"https://x/i"})", "offline"},
      {200, R"({"url":"https://x/i"})", "offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    kivo_test::UpdateService service;
    service.answer(c.status, c.body);
    auto env = home_.env();
    kivo_test::KivoCall k(env, {"--update-endpoint", service.endpoint_template(), "--update-pubkey",
                                key_->public_base64, "--update-wait-ms", never});
    EXPECT_EQ(status(k, "install")["state"], "checking");
    auto done = wait_state(k, c.state);
    EXPECT_EQ(done["version"], "");
    // An install request that finds nothing newer downloads nothing and frees the next request.
    EXPECT_EQ(status(k, "check")["state"], "checking");
    EXPECT_TRUE(kivo_test::wait_for([&] { return service.requests().size() == 2; }, 30s));
    wait_state(k, c.state);
    EXPECT_EQ(service.requests(), (std::vector<std::string>{"/update/linux/x86_64/1.0.0", "/update/linux/x86_64/1.0.0"}));
  }
}

TEST_F(UpdateFlow, OfferThenDownloadWithSizeShowsPercentTitlesAndRestoresTheTitle) {
  constexpr std::size_t size = 3 * 1'048'576 + 12'345;
  offer_tampered(size);
  auto k = driver();
  EXPECT_EQ(status(k, "check")["state"], "checking");
  auto ready = wait_state(k, "ready");
  EXPECT_EQ(ready["version"], "2.0.0");
  EXPECT_EQ(ready["notes"], "Faster splits");

  service_.hold_download(size / 2);
  EXPECT_EQ(status(k, "install")["state"], "ready");  // "ready" reads as it is
  json getting;
  ASSERT_TRUE(kivo_test::wait_for(
      [&] {
        getting = status(k);
        return getting["state"] == "getting" && getting["done"] == size / 2;
      },
      30s))
      << getting;
  EXPECT_EQ(getting["total"], size);
  // A request while the install runs starts nothing.
  EXPECT_EQ(status(k, "check")["state"], "getting");
  service_.release();

  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["error"], "The update's signature does not match the installer");
  EXPECT_EQ(failed["done"], size);
  EXPECT_EQ(failed["total"], size);
  EXPECT_EQ(failed["version"], "2.0.0");

  auto titles = seen(k)["titles"].get<std::vector<std::string>>();
  ASSERT_GE(titles.size(), 3u);
  EXPECT_EQ(titles.back(), product);  // the saved title is back
  EXPECT_EQ(titles[titles.size() - 2], installing_title);
  std::vector<std::string> progress(titles.begin(), titles.end() - 2);
  EXPECT_EQ(progress.front(), percent_title(0));
  EXPECT_EQ(progress.back(), percent_title(100));
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]);
  EXPECT_LE(progress.size(), 101u);
  EXPECT_EQ(seen(k)["title"], product);
  EXPECT_EQ(service_.requests().size(), 3u);  // check, check again before the install, download
  EXPECT_FALSE(std::filesystem::exists(mark()));
}

TEST_F(UpdateFlow, DownloadWithoutSizeShowsMebibyteTitles) {
  constexpr std::size_t size = 3 * 1'048'576 + 500'000;
  auto bytes = installer_bytes(size);
  offer("2.0.0", bytes, signature_of(bytes, *other_), false);
  auto k = driver();
  EXPECT_EQ(status(k, "install")["state"], "checking");
  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["done"], size);
  EXPECT_EQ(failed["total"], 0);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("The update was signed with another key (key id "))
      << failed;
  auto titles = seen(k)["titles"].get<std::vector<std::string>>();
  EXPECT_EQ(titles, (std::vector<std::string>{mib_title(0), mib_title(1), mib_title(2), mib_title(3),
                                              installing_title, product}));
}

TEST_F(UpdateFlow, RefusedInstallsRestoreTheTitleAndNeverRunTheInstaller) {
  auto bytes = installer_bytes();
  auto good = signature_of(bytes, *key_, {.legacy = false, .trusted_comment = "kivo 2.0.0"});
  std::string altered_comment = good;
  altered_comment.replace(altered_comment.find("kivo 2.0.0"), 10, "kivo 9.9.9");
  auto tampered = bytes;
  tampered[100] ^= 1;

  struct Case {
    const char* name;
    std::string installer, signature, url;
    int download_status;
    std::string error;
  } cases[] = {
      {"tampered bytes", tampered, good, "", 200, "The update's signature does not match the installer"},
      {"another key", bytes, signature_of(bytes, *other_), "", 200, "The update was signed with another key"},
      {"trusted comment altered", bytes, altered_comment, "", 200,
       "The update's trusted comment does not match its signature"},
      {"no signature", bytes, "", "", 200, "The update has no signature"},
      {"download refused", bytes, good, "", 404, "Download request failed with status: 404 Not Found"},
      {"plain http elsewhere", bytes, good, "http://kivo.example/installer", 200,
       "The update address http://kivo.example/installer is refused: only https is allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kivo_test::UpdateService service;
    json release = {{"version", "2.0.0"}, {"url", c.url.empty() ? service.installer_url() : c.url}};
    if (!c.signature.empty()) release["signature"] = kivo_test::base64(c.signature);
    service.answer(200, release.dump());
    service.installer(c.installer, true);
    if (c.download_status != 200) service.installer_fails(c.download_status);
    auto env = home_.env();
    env["TMPDIR"] = (home_.root() / "tmp").string();
    env["KIVO_TEST_MARK"] = mark().string();
    kivo_test::KivoCall k(env, {"--update-endpoint", service.endpoint_template(), "--update-pubkey",
                                key_->public_base64, "--update-wait-ms", never});
    status(k, "install");
    auto failed = wait_state(k, "error");
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with(c.error)) << failed;
    auto s = seen(k);
    EXPECT_EQ(s["title"], product);
    EXPECT_TRUE(s["dialogs"].empty());  // a page's install shows no box
    // A new check empties the error.
    status(k, "check");
    EXPECT_EQ(wait_state(k, "ready")["error"], "");
    EXPECT_TRUE(std::filesystem::is_empty(home_.root() / "tmp"));
  }
  EXPECT_FALSE(std::filesystem::exists(mark()));
}

TEST_F(UpdateFlow, StartupAsksAndAPageRequestDuringTheBoxStartsNothing) {
  offer_tampered();
  auto k = driver({"--answer", "hold"}, "0");
  auto shown = wait_dialogs(k, 1);
  ASSERT_EQ(shown["dialogs"].size(), 1u);
  EXPECT_EQ(shown["dialogs"][0]["kind"], "ask");
  EXPECT_EQ(shown["dialogs"][0]["title"], "Kivo Review update");
  EXPECT_EQ(shown["dialogs"][0]["text"],
            "Kivo Review 2.0.0 is ready. You have 1.0.0.\n\nThe update downloads now and its progress shows in "
            "the window title and the bottom bar. Then Kivo Review closes, updates and opens again by "
            "itself.\n\nSave your work before you start.");

  EXPECT_EQ(status(k, "install")["state"], "ready");
  EXPECT_EQ(status(k, "check")["state"], "ready");
  EXPECT_EQ(service_.requests().size(), 1u);

  // "Later": the offer stays for the page, which installs it without a box.
  EXPECT_EQ(k.call({{"close_box", "decline"}})["kind"], "done");
  ASSERT_TRUE(kivo_test::wait_for(
      [&] {
        status(k, "install");
        return service_.requests().size() >= 2;
      },
      30s));
  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["version"], "2.0.0");
  EXPECT_EQ(seen(k)["dialogs"].size(), 1u);
  EXPECT_EQ(service_.requests(), (std::vector<std::string>{"/update/linux/x86_64/1.0.0",
                                                           "/update/linux/x86_64/1.0.0", "/installer"}));
}

TEST_F(UpdateFlow, StartupInstallFailureShowsTheWarning) {
  offer_tampered();
  auto k = driver({"--answer", "accept"}, "0");
  auto shown = wait_dialogs(k, 2);
  EXPECT_EQ(shown["dialogs"][1],
            (json{{"kind", "message"},
                  {"title", "Kivo Review update"},
                  {"text",
                   "The update did not finish. Kivo Review keeps working as it is. Try again from the update icon "
                   "in the bottom bar.\n\nThe update's signature does not match the installer"}}));
  EXPECT_EQ(shown["title"], product);
  EXPECT_EQ(status(k)["state"], "error");
  // The start-up task has let go of busy: a page check runs.
  EXPECT_TRUE(kivo_test::wait_for(
      [&] {
        status(k, "check");
        return service_.requests().size() >= 3;
      },
      30s));
}

TEST_F(UpdateFlow, APageCheckBeforeTheStartupWaitEndsSkipsTheStartupCheck) {
  offer_tampered();
  service_.hold_check();
  auto k = driver({"--answer", "accept"}, "2000");
  EXPECT_EQ(status(k, "check")["state"], "checking");
  ASSERT_TRUE(kivo_test::wait_for([&] { return service_.requests().size() == 1; }, 30s));
  // The driver answers the next line after its wait, in which the start-up task wakes and
  // finds busy set.
  k.send({{"wait_ms", 2500}});
  EXPECT_TRUE(seen(k)["dialogs"].empty());
  service_.release();
  wait_state(k, "ready");
  k.send({{"wait_ms", 300}});
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_TRUE(seen(k)["dialogs"].empty());
}

TEST_F(UpdateFlow, ASignedInstallerRunsPassivelyAndTheProgramEnds) {
  constexpr std::size_t size = 200'000;
  offer_signed("2.0.0", size);
  auto k = driver();
  status(k, "install");
  // Keep the driver's main loop turning until the process is gone.
  ASSERT_TRUE(kivo_test::wait_for(
      [&] {
        if (k.child().ended()) return true;
        k.send({{"wait_ms", 20}});
        return false;
      },
      30s));
  EXPECT_EQ(k.child().wait(), 0);
  ASSERT_TRUE(kivo_test::wait_for([&] { return std::filesystem::exists(mark()); }, 30s));
  auto lines = kivo_test::read_file(mark());
  std::filesystem::path installer = lines.substr(0, lines.find('\n'));
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "--passive\n");
  EXPECT_EQ(installer.parent_path().parent_path(), home_.root() / "tmp");
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("kivo-update-"));
  struct stat st {};
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kivo_test::read_file(installer), installer_bytes(size));
}

}  // namespace
