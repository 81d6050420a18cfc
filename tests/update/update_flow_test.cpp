// kivo_update and the start-up check through the kivo-call driver, against a stand-in
// update service on 127.0.0.1 and installers signed by Debian's minisign.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include "aiget/pack_server.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "update/signer.h"
#include "update/update_service.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The window title the driver reports when no update runs. Progress titles start with this name.
constexpr char product[] = "Kivo Review";
// 3,600,000 ms is one hour, far longer than any test here runs.
constexpr char never[] = "3600000";  // keeps the start-up check out of the way

// Download titles: the product, a middle dot, "Updating…", then the number and its unit.
std::string percent_title(int n) {
  return std::string(product) + " \u00b7 Updating\u2026 " + std::to_string(n) + " %";
}
std::string mib_title(int n) {
  return std::string(product) + " \u00b7 Updating\u2026 " + std::to_string(n) + " MB";
}
const std::string installing_title = std::string(product) + " \u00b7 Installing the update\u2026";

// Keys are made once per suite, because each one needs a run of the minisign tool. The home folder
// and the update service are new for every test.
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

  // The driver's TMPDIR points here, so tests can check where the update's temporary folders are
  // made and that failures remove them.
  void SetUp() override { std::filesystem::create_directories(home_.root() / "tmp"); }

  std::filesystem::path mark() const { return home_.root() / "installer-ran"; }

  // A stand-in installer that notes its path and arguments, padded to about `size` bytes.
  std::string installer_bytes(std::size_t size = 4096) const {
    // The script writes $0 and each argument on a line of its own into a ".part" file, then
    // renames it to the mark. A poller that sees the mark file therefore always sees it complete.
    // The padding follows "exit 0" and a "#", so it is never run.
    std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$KIVO_TEST_MARK.part\" && mv "
        "\"$KIVO_TEST_MARK.part\" "
        "\"$KIVO_TEST_MARK\"\nexit 0\n#";
    // A script already longer than size is kept whole, not cut.
    if (script.size() < size) script.append(size - script.size(), 'x');
    return script;
  }

  std::string signature_of(const std::string& bytes, const kivo_test::TestKey& key,
                           const kivo_test::SignOptions& options = {}) {
    // Every signature overwrites the same to-sign file. The data is copied there first because
    // minisign signs a file, not bytes in memory.
    auto file = home_.root() / "to-sign";
    kivo_test::write_file(file, bytes);
    return kivo_test::sign(key, file, options);
  }

  // Offers `version` with an installer and the Base64 of a signature file (may be empty).
  void offer(std::string_view version, const std::string& installer,
             const std::string& signature_file, bool announce_size = true,
             const std::string& url = "") {
    // The url defaults to this service's installer address. The signature member is left out when
    // the text is empty, so a release without a signature can be offered.
    json release = {{"version", version},
                    {"notes", "Faster splits"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"url", url.empty() ? service_.installer_url() : url}};
    if (!signature_file.empty()) release["signature"] = kivo_test::base64(signature_file);
    service_.answer(200, release.dump());
    service_.installer(installer, announce_size);
  }
  // A release's signature: the trusted comment names the version.
  std::string release_signature(const std::string& bytes, std::string_view version,
                                const kivo_test::TestKey& key) {
    return signature_of(bytes, key,
                        {.legacy = false, .trusted_comment = "", .version = std::string(version)});
  }
  // Signed by the suite's release key, with a trusted comment naming the offered version, so the
  // installer passes every check and runs.
  void offer_signed(std::string_view version, std::size_t size = 4096, bool announce_size = true) {
    auto bytes = installer_bytes(size);
    offer(version, bytes, release_signature(bytes, version, *key_), announce_size);
  }
  // Offers an installer whose bytes were changed after signing.
  void offer_tampered(std::size_t size = 4096, bool announce_size = true) {
    auto bytes = installer_bytes(size);
    auto sig = release_signature(bytes, "2.0.0", *key_);
    // The last byte is flipped after signing. Verification can only fail once the whole download
    // has arrived, so tests see full progress before the mismatch error.
    bytes.back() ^= 1;
    offer("2.0.0", bytes, sig, announce_size);
  }

  // Starts the driver with this test's home environment, the TMPDIR folder and the mark path. It
  // also passes the service's endpoint template, the release key and the start-up wait. Extra
  // options go after these.
  kivo_test::KivoCall driver(std::vector<std::string> extra = {}, std::string wait_ms = never) {
    auto env = home_.env();
    env["TMPDIR"] = (home_.root() / "tmp").string();
    env["KIVO_TEST_MARK"] = mark().string();
    std::vector<std::string> options = {"--update-endpoint", service_.endpoint_template(),
                                        "--update-pubkey",   key_->public_base64,
                                        "--update-wait-ms",  std::move(wait_ms)};
    options.insert(options.end(), extra.begin(), extra.end());
    return kivo_test::KivoCall(env, options);
  }

  // Sends kivo_update with the given action. An empty action only reports, as the first test
  // shows.
  static json status(kivo_test::KivoCall& k, std::string_view action = "") {
    auto line = k.cmd("kivo_update", {{"action", action}});
    EXPECT_EQ(line["kind"], "json") << line;
    return line["body"];
  }
  // Polls the status until its state is `state`; the last answer.
  static json wait_state(kivo_test::KivoCall& k, std::string_view state) {
    // Polls for up to 30 seconds. On a timeout the failure message carries the last answer, and
    // that answer is returned either way.
    json last;
    bool ok = kivo_test::wait_for([&] { return (last = status(k))["state"] == state; }, 30s);
    EXPECT_TRUE(ok) << "waiting for " << state << ", last " << last;
    return last;
  }
  // Asks the driver what it has recorded so far: the titles it saw, the current title and the
  // boxes shown.
  static json seen(kivo_test::KivoCall& k) { return k.call({{"seen", true}}); }
  // Polls until at least n boxes have been shown, with the same 30-second limit as wait_state.
  static json wait_dialogs(kivo_test::KivoCall& k, std::size_t n) {
    json last;
    bool ok = kivo_test::wait_for([&] { return (last = seen(k))["dialogs"].size() >= n; }, 30s);
    EXPECT_TRUE(ok) << "waiting for " << n << " boxes, last " << last;
    return last;
  }

  // Each test gets its own home and service. Only the keys are shared across the suite.
  kivo_test::TempHome home_;
  kivo_test::UpdateService service_;
  static inline kivo_test::TempHome* keys_ = nullptr;
  static inline kivo_test::TestKey* key_ = nullptr;
  static inline kivo_test::TestKey* other_ = nullptr;
};

// Before any check, the status is idle with the current version 1.0.0. Actions must match exactly,
// so "Check", "INSTALL" and " check" only report. No request reaches the service.
TEST_F(UpdateFlow, StatusBeforeAnyCheckAndActionsThatOnlyReport) {
  auto k = driver();
  json idle = {{"state", "idle"}, {"current", "1.0.0"}, {"version", ""}, {"notes", ""},
               {"done", 0},       {"total", 0},         {"error", ""}};
  for (const char* action : {"", "status", "Check", "INSTALL", " check"})
    EXPECT_EQ(status(k, action), idle) << action;
  // A missing action, a number and null are each answered with an error line instead of a status.
  for (const json& args : {json::object(), json{{"action", 1}}, json{{"action", nullptr}}}) {
    auto line = k.cmd("kivo_update", args);
    EXPECT_EQ(line["kind"], "error") << args;
  }
  EXPECT_EQ(k.cmd("kivo_update", json::object())["body"],
            "invalid args `action` for command `kivo_update`: command kivo_update missing required "
            "key action");
  EXPECT_TRUE(service_.requests().empty());
}

// Checks that end without an offer. One that fails keeps its reason for the pages; an offer that
// could never be installed is refused here, before anything is downloaded.
TEST_F(UpdateFlow, ChecksWithoutAnOffer) {
  // These bytes are only signed, never served. Every case ends before a download, so the https
  // installer address is never fetched.
  auto bytes = installer_bytes();
  auto release = [&](const json& members) {
    json r = {{"version", "2.0.0"}, {"url", "https://kivo.example/installer"}};
    if (members.is_object()) r.update(members);
    return r.dump();
  };
  auto signed_as = [&](std::string_view version) {
    return kivo_test::base64(release_signature(bytes, version, *key_));
  };
  std::string good = kivo_test::base64(release_signature(bytes, "2.0.0", *key_));
  // The version is changed in the signature file's trusted comment text; 13 is the length of
  // "version:2.0.0". The global signature still covers the old text, so the comment no longer
  // matches it.
  std::string altered = release_signature(bytes, "2.0.0", *key_);
  altered.replace(altered.find("version:2.0.0"), 13, "version:2.0.1");
  const std::string not_for_2 =
      "The update's signature is not for version 2.0.0: its trusted comment does not name "
      "version:2.0.0";
  // error is only a prefix because the another-key text ends with key ids that differ per run. An
  // empty prefix means no error at all.
  struct Case {
    const char* what;
    int status;
    std::string body;
    const char* state;
    std::string error;  // the start of the error text
  } cases[] = {
      {"nothing to offer", 204, "", "none", ""},
      {"the same version", 200, release({{"version", "1.0.0"}, {"signature", "x"}}), "none", ""},
      {"an older version", 200, release({{"version", "0.9.9"}, {"signature", "x"}}), "none", ""},
      {"a pre-release of the same", 200, release({{"version", "1.0.0-rc.1"}}), "none", ""},
      {"another build of the same", 200, release({{"version", "1.0.0+build.9"}}), "none", ""},
      {"a server error", 500, R"({"message":"down"})", "offline",
       "The update service answered 500 Internal Server Error"},
      {"not found", 404, "", "offline", "The update service answered 404 Not Found"},
      {"no JSON", 200, "not json", "offline", "The update service's answer is not a JSON object"},
      {"a version that is none", 200, release({{"version", "two"}}), "offline",
       "The update service's version two is not valid"},
      {"no version", 200, R"({"url":"https://x/i"})", "offline",
       "The update service's answer has no version or no url"},
      {"a description over 1 MiB", 200,
       release({{"signature", good}}) + std::string(1'100'000, ' '), "offline",
       "The update service's answer is too large"},
      {"no signature", 200, release({}), "offline", "The update has no signature"},
      {"an installer address that is not https", 200,
       release({{"signature", good}, {"url", "http://kivo.example/installer"}}), "offline",
       "The update address http://kivo.example/installer is refused: only https is allowed"},
      {"a signature that is no Base64", 200, release({{"signature", "!!!!"}}), "offline",
       "The update's signature is not valid Base64"},
      {"signed with another key", 200,
       release({{"signature", kivo_test::base64(release_signature(bytes, "2.0.0", *other_))}}),
       "offline", "The update was signed with another key (key id "},
      {"a trusted comment changed after signing", 200,
       release({{"signature", kivo_test::base64(altered)}}), "offline",
       "The update's trusted comment does not match its signature"},
      {"an older release's signature", 200, release({{"signature", signed_as("1.9.0")}}), "offline",
       not_for_2},
      {"a pre-release's signature", 200, release({{"signature", signed_as("2.0.0-rc.1")}}),
       "offline", not_for_2},
      {"a signature without a version", 200,
       release({{"signature", kivo_test::base64(signature_of(bytes, *key_))}}), "offline",
       not_for_2},
  };
  // Each case runs its own service and driver. An install request with nothing known answers
  // "checking" and starts a check, which must end in the case's state without a version. The "x"
  // signatures of the same-version and older-version cases end in "none", which shows they are
  // never read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kivo_test::UpdateService service;
    service.answer(c.status, c.body);
    auto env = home_.env();
    kivo_test::KivoCall k(env, {"--update-endpoint", service.endpoint_template(), "--update-pubkey",
                                key_->public_base64, "--update-wait-ms", never});
    EXPECT_EQ(status(k, "install")["state"], "checking");
    auto done = wait_state(k, c.state);
    EXPECT_EQ(done["version"], "");
    EXPECT_TRUE(done["error"].get<std::string>().starts_with(c.error)) << done;
    // The error is empty exactly when the case expects none.
    EXPECT_EQ(c.error.empty(), done["error"] == "") << done;
    // An install request that finds nothing to install downloads nothing and frees the next
// request.
    EXPECT_EQ(status(k, "check")["state"], "checking");
    wait_state(k, c.state);
    // Both requests went to the filled-in check path; neither downloaded anything. So the install
    // request turned into a check only, and the next check was not blocked.
    EXPECT_EQ(service.requests(), (std::vector<std::string>{"/update/linux/x86_64/1.0.0",
                                                            "/update/linux/x86_64/1.0.0"}));
  }
}

// A task that has settled its state is held before it ends: a request that reads the settled
// state then must find the machinery free and start a check of its own.
TEST_F(UpdateFlow, ARequestAfterATaskSettledStartsACheck) {
  // Each case settles a task, then asks for a check while the task is still held by
  // --update-end-wait-ms. The request must still start a check of its own.
  struct Case {
    const char* what;
    int status;        // the endpoint's answer; 200 offers an installer that fails its signature
    const char* task;  // the page's action, or null for the start-up check
    const char* settled;
    const char* reads;    // the request's answer
    const char* checked;  // what the request's own check ends with
  } cases[] = {
      {"a page check that finds nothing", 204, "check", "none", "checking", "none"},
      {"a page check that fails", 500, "check", "offline", "checking", "offline"},
      {"a page check that finds an offer", 200, "check", "ready", "ready", "ready"},
      {"a page install that fails", 200, "install", "error", "checking", "ready"},
      {"the start-up check that finds nothing", 204, nullptr, "none", "checking", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 200 answer offers a tampered installer. A page check then settles at "ready", and a page
    // install settles at "error" after downloading.
    if (c.status == 200) {
      offer_tampered();
    } else {
      service_.answer(c.status, "");
    }
    // Page tasks keep the start-up check an hour away. The start-up case waits 0 ms, so its check
    // runs at once.
    auto k = driver({"--update-end-wait-ms", never}, c.task ? never : "0");
    if (c.task) {
      EXPECT_EQ(status(k, c.task)["state"], "checking");
    }
    wait_state(k, c.settled);
    // asked counts the requests so far. hold_check keeps the next check waiting at the service, so
    // the request's answer is read while its own check is in flight.
    const auto asked = service_.requests().size();
    service_.hold_check();
    // A settled none, offline or error state reads as "checking" because a new check began.
    // "ready" is shown as it is, yet a check still starts.
    EXPECT_EQ(status(k, "check")["state"], c.reads);
    const bool started =
        kivo_test::wait_for([&] { return service_.requests().size() > asked; }, 30s);
    EXPECT_TRUE(started) << "nothing started";
    service_.release();
    // Waits for the own check only if it began, so a missed start fails once instead of timing out
    // twice.
    if (started) wait_state(k, c.checked);
  }
}

TEST_F(UpdateFlow, OfferThenDownloadWithSizeShowsPercentTitlesAndRestoresTheTitle) {
  // 3 MiB plus 12,345 bytes, with the size announced, so titles show percentages.
  constexpr std::size_t size = 3 * 1'048'576 + 12'345;
  offer_tampered(size);
  auto k = driver();
  EXPECT_EQ(status(k, "check")["state"], "checking");
  auto ready = wait_state(k, "ready");
  EXPECT_EQ(ready["version"], "2.0.0");
  EXPECT_EQ(ready["notes"], "Faster splits");

  // The transfer stops at exactly half, so the status can be caught with done at size / 2 and
  // total at size.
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

  // After the service releases it, the whole installer arrives, so done equals total. Verification
  // then fails on the flipped last byte.
  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["error"], "The update's signature does not match the installer");
  EXPECT_EQ(failed["done"], size);
  EXPECT_EQ(failed["total"], size);
  EXPECT_EQ(failed["version"], "2.0.0");

  // The titles run: progress titles, the installing title, then the product name again. Progress
  // starts at 0 %, ends at 100 % and never repeats a title twice in a row, so there are at most
  // 101 of them.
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
  // No mark means the installer never ran.
  EXPECT_FALSE(std::filesystem::exists(mark()));
}

TEST_F(UpdateFlow, DownloadWithoutSizeShowsMebibyteTitles) {
  // 3 MiB plus 500,000 bytes with no announced size. total stays 0, and the titles count whole
  // mebibytes. 3,645,728 bytes is about 3.48 MiB, so 0, 1, 2 and 3 each appear once.
  constexpr std::size_t size = 3 * 1'048'576 + 500'000;
  offer_tampered(size, false);
  auto k = driver();
  EXPECT_EQ(status(k, "install")["state"], "checking");
  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["done"], size);
  EXPECT_EQ(failed["total"], 0);
  EXPECT_EQ(failed["error"], "The update's signature does not match the installer");
  auto titles = seen(k)["titles"].get<std::vector<std::string>>();
  EXPECT_EQ(titles, (std::vector<std::string>{mib_title(0), mib_title(1), mib_title(2),
                                              mib_title(3), installing_title, product}));
}

// Each refusal ends in "error" with an exact text, the product title restored, no box and an empty
// tmp folder. A later check clears the error.
TEST_F(UpdateFlow, RefusedInstallsRestoreTheTitleAndLeaveNothingBehind) {
  auto bytes = installer_bytes();
  auto tampered = bytes;
  tampered[100] ^= 1;
  // Correctly signed bytes that are no program, so only starting the installer fails, with the
  // system's ENOEXEC text.
  const std::string not_a_program(4096, 'p');
  // An installer address on a server that sends its own reason phrases ("405 Status").
  kivo_test::PackServer odd_server;
  kivo_test::Route refused;
  refused.get_status = 405;
  odd_server.set("/installer", refused);
  // three_gib is announced and refused before its bytes arrive. over_limit is 512 MiB plus one
  // byte, sent without a size, so it is refused while it is being received.
  constexpr std::uint64_t three_gib = std::uint64_t{3} << 30;
  constexpr std::uint64_t over_limit = (std::uint64_t{512} << 20) + 1;

  struct Case {
    const char* name;
    std::string installer, signed_bytes, url;
    std::uint64_t filler;  // not 0: the installer is that many filler bytes
    bool announce_size;
    int download_status;
    std::string error;
  } cases[] = {
      {"tampered bytes", tampered, bytes, "", 0, true, 200,
       "The update's signature does not match the installer"},
      {"download refused", bytes, bytes, "", 0, true, 404,
       "Download request failed with status: 404 Not Found"},
      {"the server's own reason phrase", bytes, bytes, odd_server.url("/installer"), 0, true, 200,
       "Download request failed with status: 405 Method Not Allowed"},
      {"3 GiB announced", "", bytes, "", three_gib, true, 200,
       "The installer is larger than 512 MiB"},
      {"more than 512 MiB received", "", bytes, "", over_limit, false, 200,
       "The installer is larger than 512 MiB"},
      {"a signed installer that cannot be started", not_a_program, not_a_program, "", 0, true, 200,
       "The installer could not be started: Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kivo_test::UpdateService service;
    json release = {
        {"version", "2.0.0"},
        {"url", c.url.empty() ? service.installer_url() : c.url},
        {"signature", kivo_test::base64(release_signature(c.signed_bytes, "2.0.0", *key_))}};
    service.answer(200, release.dump());
    if (c.filler) {
      service.filler_installer(c.filler, c.announce_size);
    } else {
      service.installer(c.installer, c.announce_size);
    }
    // The installer address answers with this status instead of the bytes.
    if (c.download_status != 200) service.installer_fails(c.download_status);
    auto env = home_.env();
    env["TMPDIR"] = (home_.root() / "tmp").string();
    env["KIVO_TEST_MARK"] = mark().string();
    kivo_test::KivoCall k(env, {"--update-endpoint", service.endpoint_template(), "--update-pubkey",
                                key_->public_base64, "--update-wait-ms", never});
    status(k, "install");
    auto failed = wait_state(k, "error");
    EXPECT_EQ(failed["error"], c.error);
    // done never passes 512 MiB, even when more bytes were sent.
    EXPECT_LE(failed["done"].get<std::uint64_t>(), std::uint64_t{512} << 20);
    auto s = seen(k);
    EXPECT_EQ(s["title"], product);
    EXPECT_TRUE(s["dialogs"].empty());  // a page's install shows no box
    // A new check empties the error.
    EXPECT_EQ(status(k, "check")["state"], "checking");
    // The new check ends "ready" with an empty error, so a failed install's reason does not
    // outlive the next check.
    EXPECT_EQ(wait_state(k, "ready")["error"], "");
    // Every temporary download folder is removed, whatever step failed.
    EXPECT_TRUE(std::filesystem::is_empty(home_.root() / "tmp"));
  }
  EXPECT_FALSE(std::filesystem::exists(mark()));
}

// With a start-up wait of 0 the check runs at once, and "--answer hold" keeps its box open. While
// the box is open, page install and check requests read "ready" and start nothing, so the service
// sees one request.
TEST_F(UpdateFlow, StartupAsksAndAPageRequestDuringTheBoxStartsNothing) {
  offer_tampered();
  auto k = driver({"--answer", "hold"}, "0");
  auto shown = wait_dialogs(k, 1);
  ASSERT_EQ(shown["dialogs"].size(), 1u);
  EXPECT_EQ(shown["dialogs"][0]["kind"], "ask");
  EXPECT_EQ(shown["dialogs"][0]["title"], "Kivo Review update");
  EXPECT_EQ(
      shown["dialogs"][0]["text"],
      "Kivo Review 2.0.0 is ready. You have 1.0.0.\n\nThe update downloads now and its progress "
      "shows in "
      "the window title and the bottom bar. Then Kivo Review closes, updates and opens again by "
      "itself.\n\nSave your work before you start.");

  EXPECT_EQ(status(k, "install")["state"], "ready");
  EXPECT_EQ(status(k, "check")["state"], "ready");
  EXPECT_EQ(service_.requests().size(), 1u);

  // "Later": the offer stays for the page, which installs it without a box.
  EXPECT_EQ(k.call({{"close_box", "decline"}})["kind"], "done");
  // After "Later", the install request is resent until a second request arrives. That is the check
  // that runs before the download.
  ASSERT_TRUE(kivo_test::wait_for(
      [&] {
        status(k, "install");
        return service_.requests().size() >= 2;
      },
      30s));
  auto failed = wait_state(k, "error");
  EXPECT_EQ(failed["version"], "2.0.0");
  // Still only the start-up box: the page's install shows none, even when it fails.
  EXPECT_EQ(seen(k)["dialogs"].size(), 1u);
  EXPECT_EQ(service_.requests(),
            (std::vector<std::string>{"/update/linux/x86_64/1.0.0", "/update/linux/x86_64/1.0.0",
                                      "/installer"}));
}

// "accept" starts the install from the start-up box. It fails on the tampered bytes, and a second
// box shows the failure text with the reason after a blank line. The title is restored, and the
// state stays "error".
TEST_F(UpdateFlow, StartupInstallFailureShowsTheWarning) {
  offer_tampered();
  auto k = driver({"--answer", "accept"}, "0");
  auto shown = wait_dialogs(k, 2);
  EXPECT_EQ(shown["dialogs"][1],
            (json{{"kind", "message"},
                  {"title", "Kivo Review update"},
                  {"text",
                   "The update did not finish. Kivo Review keeps working as it is. Try again from "
                   "the update icon "
                   "in the bottom bar.\n\nThe update's signature does not match the installer"}}));
  EXPECT_EQ(shown["title"], product);
  EXPECT_EQ(status(k)["state"], "error");
  // The start-up task has let go of busy: a page check runs.
  EXPECT_TRUE(kivo_test::wait_for(
      [&] {
        // The check request is resent until the service has seen a third request, which shows the
        // start-up task no longer blocks page checks.
        status(k, "check");
        return service_.requests().size() >= 3;
      },
      30s));
}

TEST_F(UpdateFlow, APageCheckBeforeTheStartupWaitEndsSkipsTheStartupCheck) {
  offer_tampered();
  service_.hold_check();
  // Long enough that the driver reads the page's check first, even on a busy machine.
  constexpr auto startup_wait = 5000ms;
  // Taken before the driver starts, so the start-up wait, which begins later, is certainly over 2
  // seconds after spawned plus 5 seconds.
  const auto spawned = std::chrono::steady_clock::now();
  auto k = driver({"--answer", "accept"}, std::to_string(startup_wait.count()));
  EXPECT_EQ(status(k, "check")["state"], "checking");
  ASSERT_TRUE(kivo_test::wait_for([&] { return service_.requests().size() == 1; }, 30s));
  // The check is held until well after the start-up task's wait ended (it began after `spawned`):
  // the task wakes and finds busy set. The driver answers the next line after its wait.
  auto left = spawned + startup_wait + 2s - std::chrono::steady_clock::now();
  // The driver sits idle for the time that is left, clamped to 0 if it has already passed. Its
  // start-up task then wakes while the page's check still holds busy, and it skips its own check.
  k.send(
      {{"wait_ms",
        std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count())}});
  EXPECT_TRUE(seen(k)["dialogs"].empty());
  service_.release();
  wait_state(k, "ready");
  // After the check ends, 300 ms more still shows one request and no box, so the start-up check
  // did not run late.
  k.send({{"wait_ms", 300}});
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_TRUE(seen(k)["dialogs"].empty());
}

// A correctly signed installer downloads, passes verification and is started with --passive. Then
// the program exits with status 0.
TEST_F(UpdateFlow, ASignedInstallerRunsPassivelyAndTheProgramEnds) {
  constexpr std::size_t size = 200'000;
  offer_signed("2.0.0", size);
  auto k = driver();
  status(k, "install");
  // Keep the driver's main loop turning until the process is gone.
  ASSERT_TRUE(kivo_test::wait_for(
      [&] {
        // Every pass lets the driver's main loop run 20 ms, until the process has ended.
        if (k.child().ended()) return true;
        k.send({{"wait_ms", 20}});
        return false;
      },
      30s));
  EXPECT_EQ(k.child().wait(), 0);
  ASSERT_TRUE(kivo_test::wait_for([&] { return std::filesystem::exists(mark()); }, 30s));
  auto lines = kivo_test::read_file(mark());
  // The mark's first line is the installer's $0, its path. The rest must be the single argument
  // --passive.
  std::filesystem::path installer = lines.substr(0, lines.find('\n'));
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "--passive\n");
  // The installer sits in a "kivo-update-" folder directly under TMPDIR. The folder's mode is
  // 0700, and the file's bytes equal the ones served.
  EXPECT_EQ(installer.parent_path().parent_path(), home_.root() / "tmp");
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("kivo-update-"));
  struct stat st {};
  ASSERT_EQ(::stat(installer.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kivo_test::read_file(installer), installer_bytes(size));
}

}  // namespace
