// The allow-list and the three hooks of window main, as setup_app attaches them.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/headless/headless.h"
#include "main/app_main.h"
#include "main/build_config.h"
#include "main/context.h"
#include "main/policy.h"
#include "main/splash.h"
#include "support/temp_home.h"

using namespace kivo_desktop;
using framework::Url;

namespace {

// Two pointers or literals cannot be joined with +, so build constants are wrapped into
// std::string first.
std::string str(const char* s) { return s; }

// Splits an address the way the web view hands it over (already in normal form).
Url url(const std::string& text) {
  Url u;
  u.text = text;
  u.scheme = text.substr(0, text.find(':'));
  auto rest = text.substr(u.scheme.size() + 1);
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    u.host = rest.substr(0, rest.find_first_of(":/?#"));
  }
  return u;
}

TEST(AllowedUrl, HostsAndSchemes) {
  const std::string platform = build::platform_host;
  struct Case {
    std::string text;
    bool allowed;
  };
  // Each row pairs an address with the verdict allowed_url must give. An https host passes only
  // when it equals a listed host or ends in a dot plus one. about, data and blob pass whatever
  // follows, so a blob of an unlisted origin passes too. Every other scheme fails, http included.
  const Case cases[] = {
      // Each listed host and its subdomains.
      {"https://" + platform + "/review", true},
      {"https://www." + platform + "/", true},
      {"https://a.b." + platform + ":8443/x", true},
      {"https://" + str(build::preview_host) + "/", true},
      {"https://pr-12." + str(build::preview_host) + "/", true},
      {"https://" + str(build::database_host) + "/", true},
      {"https://project1." + str(build::database_host) + "/rest/v1", true},
      {"https://" + str(build::microsoft_login_host) + "/common/oauth2", true},
      {"https://" + str(build::google_accounts_host) + "/o/oauth2/auth", true},
      // Look-alikes: the listed name without the dot before it, as a prefix, inside.
      {"https://evil" + platform + "/", false},
      {"https://x-" + str(build::database_host) + "/", false},
      {"https://" + platform + ".evil.test/", false},
      {"https://" + str(build::microsoft_login_host) + ".evil.test/", false},
      {"https://" + platform + "x/", false},
      {"https://evil.test/" + platform, false},
      {"https://evil.test/", false},
      {"https://" + platform + "./", false},  // a trailing dot is another host text
      {"https:///nohost", false},
      // The parser hands over lower case; the comparison itself is exact.
      {"https://" +
           [&] {
             std::string up = platform;
             // The char is cast through unsigned char before toupper, because a negative char
             // value would be undefined input there.
             for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
           }() +
           "/",
       false},
      // Schemes.
      {"http://" + platform + "/", false},
      {"wss://" + platform + "/", false},
      {"ftp://" + platform + "/", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@" + platform, false},
      {"tel:+4912345", false},
      {"javascript:alert(1)", false},
      {"about:blank", true},
      {"blob:https://" + platform + "/0b6c-41", true},
      {"blob:https://evil.test/0b6c-41", true},
      {"data:text/html,<p>x</p>", true},
  };
  // Each address goes through url() first, so allowed_url sees the scheme and host split as above.
  for (const auto& c : cases) EXPECT_EQ(main::allowed_url(url(c.text)), c.allowed) << c.text;
}

// One temporary HOME for the rest of the process: GLib reads HOME and the XDG settings once.
const kivo_test::TempHome& policy_home() {
  // The function-local static runs the lambda once, on first call. The temporary HOME is therefore
  // applied to the process environment before any app starts, and it lives until the process
  // exits.
  static const auto home = [] {
    auto h = std::make_unique<kivo_test::TempHome>();
    h->apply_to_this_process();
    return h;
  }();
  return *home;
}

// allowed is what the hook must return; handed_over says whether the opener must log exactly one
// "url " entry for the address.
struct HookCase {
  std::string text;
  bool allowed;
  bool handed_over;  // reaches the system's default handler
};

// The application on the headless back end after setup_app created window main.
class WindowMain : public ::testing::Test {
 protected:
  // Runs before any test in the suite, so GLib reads the temporary HOME rather than the real one.
  static void SetUpTestSuite() { policy_home(); }
  void SetUp() override {
    // start() runs setup_app on the headless back end, and the tests then take the hooks from
    // window main's spec.
    auto builder = main::make_builder({}, {});
    // The start-up update check sleeps on the pool with this app; it must not wake after it.
    builder.test_options["update-wait-ms"] = "3600000";
    app = std::make_unique<framework::HeadlessApp>(std::move(builder), main::generated_context());
    ASSERT_TRUE(app->start());
    // A null result means setup_app created no window named main.
    auto* w = static_cast<framework::HeadlessWindow*>(app->window("main"));
    ASSERT_NE(w, nullptr);
    spec = &w->spec();
    // All three hooks must be set, because the tests call them directly.
    ASSERT_TRUE(spec->on_navigation && spec->on_new_window && spec->on_download);
  }
  // Returns every request the headless opener has logged so far, which lets check_hook compare the
  // counts before and after each call.
  std::vector<std::string> opened() const { return app->headless_opener().requests(); }

  void check_hook(const std::function<bool(const Url&)>& hook, const std::vector<HookCase>& cases) {
    for (const auto& c : cases) {
      auto before = opened().size();
      EXPECT_EQ(hook(url(c.text)), c.allowed) << c.text;
      auto after = opened();
      if (c.handed_over) {
        ASSERT_EQ(after.size(), before + 1) << c.text;
        EXPECT_EQ(after.back(), "url " + c.text);
      } else {
        EXPECT_EQ(after.size(), before) << c.text;
      }
    }
  }

  std::unique_ptr<framework::HeadlessApp> app;
  const framework::WindowSpec* spec = nullptr;
};

TEST_F(WindowMain, NavigationLoadsHttpsAndHandsOverTheRest) {
  const std::string platform = build::platform_host;
  // Navigation loads any https address, listed or not, as well as about, data and blob. Other
  // schemes are refused and passed to the system handler, except file, which is refused without
  // being passed on.
  check_hook(spec->on_navigation, {
                                      {"https://" + platform + "/review", true, false},
                                      {"https://unlisted.test/page", true, false},
                                      {"https://evil" + platform + "/", true, false},
                                      {"about:blank", true, false},
                                      {"data:text/plain,x", true, false},
                                      {"blob:https://" + platform + "/0b6c", true, false},
                                      {"http://" + platform + "/review", false, true},
                                      {"mailto:someone@" + platform + "?subject=Hi", false, true},
                                      {"tel:+4912345", false, true},
                                      {"zoommtg://join?confno=1", false, true},
                                      // A page must not have local files opened by the system.
                                      {"file:///etc/passwd", false, false},
                                  });
}

TEST_F(WindowMain, NewWindowsOnlyForTheAllowList) {
  const std::string platform = build::platform_host;
  // New windows are stricter. Only addresses allowed_url accepts open in the app. An unlisted or
  // look-alike https host is refused and handed to the system, as are http and mailto, while file
  // is refused and not handed over.
  check_hook(spec->on_new_window,
             {
                 {"https://" + platform + "/help", true, false},
                 {"https://docs." + platform + "/", true, false},
                 {"https://p1." + str(build::database_host) + "/auth", true, false},
                 {"https://" + str(build::preview_host) + "/", true, false},
                 {"https://" + str(build::microsoft_login_host) + "/common", true, false},
                 {"https://" + str(build::google_accounts_host) + "/signin", true, false},
                 {"about:blank", true, false},
                 {"blob:https://" + platform + "/0b6c", true, false},
                 {"data:text/html,<b>x</b>", true, false},
                 {"https://unlisted.test/page", false, true},
                 {"https://evil" + platform + "/", false, true},
                 {"https://" + platform + ".evil.test/", false, true},
                 {"http://" + platform + "/", false, true},
                 {"mailto:someone@" + platform, false, true},
                 {"file:///etc/passwd", false, false},
             });
}

TEST_F(WindowMain, DownloadsGoToTheDownloadsFolder) {
  // The Downloads folder as the temporary HOME's XDG settings define it.
  const auto downloads = policy_home().downloads();
  struct Case {
    std::string proposed, saved_as;
  };
  // Only the last component of the proposal is kept. An empty name, a trailing slash, .. or .
  // gives the fallback name Kivo-download. For example, /tmp/webkit/report.pdf is saved as
  // Downloads/report.pdf.
  const Case cases[] = {
      {"/tmp/webkit/report.pdf", "report.pdf"}, {"report.pdf", "report.pdf"},
      {"Plan Ü 2.ifc", "Plan Ü 2.ifc"},         {"", "Kivo-download"},
      {"/tmp/webkit/", "Kivo-download"},        {"..", "Kivo-download"},
      {"/tmp/webkit/.", "Kivo-download"},
  };
  for (const auto& c : cases) {
    framework::DownloadRequest request{"https://kivo.test/file", c.proposed};
    // The hook accepts every download and sets its destination in place.
    EXPECT_TRUE(spec->on_download(request)) << c.proposed;
    EXPECT_EQ(request.destination, (downloads / c.saved_as).string()) << c.proposed;
  }
  // No download reaches the system opener.
  EXPECT_TRUE(opened().empty());
}

TEST_F(WindowMain, DownloadKeepsTheProposalWithoutADownloadsFolder) {
  const auto dirs = policy_home().config_home() / "user-dirs.dirs";
  const auto saved = kivo_test::read_file(dirs);
  // Leaves a settings file that names only a Documents folder, then makes GLib read it again, so
  // no Downloads folder is known.
  kivo_test::write_file(dirs, "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  g_reload_user_special_dirs_cache();
  // GLib keeps a folder it has already answered; ctest runs each case in a fresh process.
  if (g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    kivo_test::write_file(dirs, saved);
    GTEST_SKIP() << "this process has looked up the Downloads folder before";
  }
  framework::DownloadRequest request{"https://kivo.test/file", "/tmp/webkit/report.pdf"};
  EXPECT_TRUE(spec->on_download(request));
  // Without a Downloads folder, the destination stays the path the web view proposed.
  EXPECT_EQ(request.destination, "/tmp/webkit/report.pdf");
  // Restores the settings file and GLib's cache, so later tests in this process see the Downloads
  // folder again.
  kivo_test::write_file(dirs, saved);
  g_reload_user_special_dirs_cache();
}

TEST_F(WindowMain, SplashIsTheSecondInitScript) {
  // Window main gets exactly two init scripts: the edition's page global line first, then the
  // splash script.
  ASSERT_EQ(spec->init_scripts.size(), 2u);
  EXPECT_TRUE(spec->init_scripts[0].starts_with("window.__KIVO_"));
  EXPECT_EQ(spec->init_scripts[1], main::splash_script());
  // The host is filled in with its dots escaped, and nothing is left unfilled.
  std::string pattern = build::platform_host;
  // Puts a backslash before each dot. The search moves on two places so the same dot is not found
  // again; for example, a.b becomes a\.b.
  for (std::size_t at = 0; (at = pattern.find('.', at)) != std::string::npos; at += 2)
    pattern.insert(at, "\\");
  // The splash script holds a regex matching the host or any subdomain of it, anchored at the end.
  EXPECT_NE(main::splash_script().find("(?:.+\\.)?" + pattern + "$/"), std::string_view::npos);
  // No @KIVO_ template marker may remain unfilled.
  EXPECT_EQ(main::splash_script().find("@KIVO_"), std::string_view::npos);
}

}  // namespace
