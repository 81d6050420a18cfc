// The splash script in a real WebKit web view under Xvfb. Pages come from a local server
// that the web view reaches as its HTTP proxy, so they carry the platform's host names.
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "main/build_config.h"
#include "main/splash.h"

// Allocations that WebKitGTK and its libraries keep for the life of the process.
// NOLINTNEXTLINE(readability-identifier-naming): the sanitizer runtime looks for this name.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is one LeakSanitizer suppression: "leak:" and a library name hide any leak whose
  // allocation stack passes through that library, so leaks in the test's own code are still
  // reported.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n";
}

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Deadlines for the web view, generous for a busy machine; no test waits this long when it passes.
constexpr auto deadline = 60s;

// The host the splash is meant for; the host cases below build subdomains and look-alike names
// from it.
const std::string platform = kivo_desktop::build::platform_host;

// Due just before the splash's six-second fallback can fade it: that fallback starts its timer
// after the document's time origin, and timers run in the order they are due.
constexpr int mark_ms = 5990;

// Records the load, the fade and the removal, in milliseconds after __start: at first the
// document's time origin, before the splash's own start; __boot comes after that start. At the
// mark it notes how many entries there were.
const std::string recorder = R"(<script>
window.__start = 0;
window.__boot = performance.now();
window.__log = [];
new MutationObserver(function (records) {
  records.forEach(function (r) {
    if (r.type === 'attributes' && r.target.id === 'kivo-splash')
      __log.push(['opacity', r.target.style.opacity, Math.round(performance.now() - __start)]);
    [].forEach.call(r.removedNodes, function (n) {
      if (n.id === 'kivo-splash') __log.push(['removed', '', Math.round(performance.now() - __start)]);
    });
  });
}).observe(document.documentElement,
           {childList: true, subtree: true, attributes: true, attributeFilter: ['style']});
addEventListener('load', function () { __log.push(['load', '', Math.round(performance.now() - __start)]); });
setTimeout(function () { window.__entries_before_mark = __log.length; },
           )" + std::to_string(mark_ms) +
                             R"( - performance.now());
</script>)";

// The recorder goes first in the head, so its observer and load listener exist before any extra
// head content or body script runs. The splash, injected at document start, runs before both.
std::string page(std::string_view body, std::string_view head = "") {
  return "<!doctype html><html><head><meta charset=utf-8>" + std::string(recorder) +
         std::string(head) + "</head><body style='margin:0;background:#fff'>" + std::string(body) +
         "</body></html>";
}

// The pages of every host; the proxy sees absolute addresses.
class PageServer {
 public:
  PageServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.path;
      if (auto at = path.find("://"); at != std::string::npos) {
        auto slash = path.find('/', at + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
      }
      serve(path, res);
    });
    // One request a connection, so that stopping does not wait for idle connections.
    server_.set_keep_alive_max_count(1);
    // The port is chosen by the system on loopback. Listening runs on its own thread, which leaves
    // the test thread free to turn the GTK main loop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // release_ is set before stop(), so a /stall request still held in its loop returns within about
  // 20 ms; without it, stopping and joining could wait up to the full deadline.
  ~PageServer() {
    release_ = true;
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve(const std::string& path, httplib::Response& res) {
    // The page's script puts a fresh body in place of the old one; the splash sits directly under
    // the html element, so the swap leaves it alone.
    if (path == "/replace-body") {
      res.set_content(page("<p>old</p><script>"
                           "var b = document.createElement('body');"
                           "b.innerHTML = '<p id=fresh>new</p>';"
                           "document.documentElement.replaceChild(b, document.body);"
                           "</script>"),
                      "text/html");
    } else if (path == "/never-loads") {
      // The image from /stall keeps the document's load event from firing for as long as the
      // request is held.
      res.set_content(page("<p>waiting</p><img src='/stall'>"), "text/html");
    } else if (path == "/stall") {
      // Holds the image, and with it the load event, until the test ends.
      auto until = std::chrono::steady_clock::now() + deadline;
      // Polls every 20 ms and ends at the deadline or when the server is being torn down,
      // whichever comes first, then answers with an empty image.
      while (!release_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      res.set_content("", "image/png");
    } else if (path == "/no-storage") {
      // A sandbox without allow-same-origin gives the document an opaque origin, so reading
      // sessionStorage throws there.
      res.set_header("Content-Security-Policy", "sandbox allow-scripts");
      res.set_content(page("<p>sandboxed</p>"), "text/html");
    } else {
      // Every other path, including /page, /second and /third, gets the same plain page.
      res.set_content(page("<h1>Platform page</h1>"), "text/html");
    }
  }

  httplib::Server server_;
  std::thread thread_;
  // Written by the test thread in the destructor and read by the handler on the server thread,
  // hence atomic.
  std::atomic<bool> release_ = false;
  int port_ = 0;
};

// Deleter that drops one GObject reference, so a GPtr releases its object when it leaves scope.
template <class T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Runs the main loop until pred holds or the time is up.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // The predicate is checked before the clock, so a predicate that already holds returns true even
  // with a zero timeout. Each pass runs one non-blocking main-loop iteration, then sleeps 1 ms.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One "launch": a window with a web view in a fresh session, the splash as its init script.
class Browser {
 public:
  // An ephemeral data manager gives each Browser empty storage, so a new Browser acts as a new
  // launch. The custom proxy sends every request, whatever its host, to the local page server, so
  // the platform's host names need no DNS.
  explicit Browser(int proxy_port) {
    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    context_.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));

    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Injected into the top frame only, at document start, so the splash runs before any script of
    // the page, the recorder included.
    std::string script(kivo_desktop::main::splash_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content.get(), nullptr));
    // Only WEBKIT_LOAD_FINISHED sets loaded_. The Browser is passed as user data, which is why
    // copying is deleted: the pointer must stay the object the signal writes to.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Browser*>(self)->loaded_ = true;
                     }),
                     this);
    // The window is shown so that the view renders; without it, snapshots would have no pixels to
    // read.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Browser() { gtk_widget_destroy(window_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Loads an address and waits for the load to finish (or only to be committed).
  void load(const std::string& uri, bool wait_finished = true) {
    // Cleared before each load so that an earlier finish cannot satisfy this wait. With
    // wait_finished false the call returns at once, and the caller waits on a condition of its
    // own.
    loaded_ = false;
    webkit_web_view_load_uri(view_, uri.c_str());
    if (wait_finished) {
      // An ASSERT in this helper ends only the helper, not the test that called it.
      ASSERT_TRUE(spin_until([&] { return loaded_; }, deadline)) << uri;
    }
  }
  void reload() {
    loaded_ = false;
    webkit_web_view_reload(view_);
    ASSERT_TRUE(spin_until([&] { return loaded_; }, deadline));
  }

  // The script's value as JSON; an exception reads as {"error": text}.
  json eval(const std::string& script) {
    // The completion callback writes into this slot through its pointer; eval turns the main loop
    // until the slot is filled or the deadline passes.
    struct Slot {
      std::optional<json> value;
    } slot;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Slot*>(data);
          GError* error = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!v) {
            s->value = json{{"error", error ? error->message : "?"}};
            g_clear_error(&error);
            return;
          }
          // An undefined result becomes JSON null; any other value is serialized by JavaScriptCore
          // and parsed back.
          char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          s->value = text ? json::parse(text) : json();
          g_free(text);
          g_object_unref(v);
        },
        &slot);
    EXPECT_TRUE(spin_until([&] { return slot.value.has_value(); }, deadline)) << script;
    // A timeout yields {"error": "timeout"}, which equals no expected value, so the comparing
    // assertion fails.
    return slot.value.value_or(json{{"error", "timeout"}});
  }

  bool wait_js(const std::string& condition, std::chrono::milliseconds timeout) {
    // The !! forces a boolean. An exception answers an error object, which is not true, so the
    // wait just goes on. Each pass is a full eval that turns the loop itself.
    return spin_until([&] { return eval("!!(" + condition + ")") == true; }, timeout);
  }

  // Writes what the view shows as a PNG; answers the pixel at (x, y) as 0xRRGGBB.
  std::uint32_t snapshot(const std::filesystem::path& png, int x, int y) {
    cairo_surface_t* surface = nullptr;
    bool done = false;
    struct Slot {
      cairo_surface_t** surface;
      bool* done;
    } slot{&surface, &done};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Slot*>(data);
          *s->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          *s->done = true;
        },
        &slot);
    EXPECT_TRUE(spin_until([&] { return done; }, deadline));
    // Masked pixels never have a high byte set, so 0xFFFFFFFF can equal no expected colour and
    // makes the comparison fail.
    if (!surface) return 0xFFFFFFFF;
    std::filesystem::create_directories(png.parent_path());
    cairo_surface_write_to_png(surface, png.c_str());
    cairo_surface_flush(surface);
    // Cairo image data is read after a flush: row y starts at data plus y times the stride. The
    // 32-bit word holds alpha in its top byte, which the mask drops, leaving 0xRRGGBB.
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               std::ptrdiff_t{y} * cairo_image_surface_get_stride(surface);
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    cairo_surface_destroy(surface);
    return pixel;
  }

 private:
  // The only reference this object owns; the view and the window belong to GTK's widget tree and
  // go away with gtk_widget_destroy.
  GPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false;
};

class Splash : public ::testing::Test {
 protected:
  // Without a display, such as Xvfb, every test in the suite fails at this point.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  std::string at(const std::string& host, const std::string& path = "/page") const {
    return "http://" + host + path;
  }

  // A fresh server for each test, so a held /stall request cannot carry over into the next test.
  PageServer server;
};

// Tests prefix "!!" to ask whether the splash is present and "!" to wait for it to be gone.
constexpr char is_present[] = "document.getElementById('kivo-splash')";

TEST_F(Splash, ShownOnThePlatformHostAndItsSubdomainsOnly) {
  struct Case {
    std::string host;
    bool shown;
  };
  // Subdomains at any depth show the splash; a name that only contains the platform host as a
  // prefix or suffix does not, and neither does the preview host.
  const Case cases[] = {
      {platform, true},
      {"www." + platform, true},
      {"app.eu." + platform, true},
      {"evil" + platform, false},
      {platform + ".evil.test", false},
      {std::string(kivo_desktop::build::preview_host), false},
  };
  for (const auto& c : cases) {
    // A new Browser for each case, so every host is checked as a first visit in a fresh launch.
    Browser b(server.port());
    b.load(at(c.host));
    EXPECT_EQ(b.eval(std::string("!!") + is_present), c.shown) << c.host;
  }
}

// The splash marks the origin in sessionStorage: a reload or another page of the same origin shows
// nothing, a subdomain counts as a new origin, and a new Browser starts without the mark.
TEST_F(Splash, OncePerOriginAndLaunch) {
  Browser b(server.port());
  b.load(at(platform));
  EXPECT_EQ(b.eval(std::string("!!") + is_present), true);
  EXPECT_EQ(b.eval("sessionStorage.getItem('kivo-splash')"), "1");
  b.reload();
  EXPECT_EQ(b.eval(std::string("!!") + is_present), false) << "after a reload";
  b.load(at(platform, "/second"));
  EXPECT_EQ(b.eval(std::string("!!") + is_present), false) << "on a second page";
  // A subdomain is an origin of its own.
  b.load(at("www." + platform));
  EXPECT_EQ(b.eval(std::string("!!") + is_present), true) << "on another origin";
  b.load(at(platform, "/third"));
  EXPECT_EQ(b.eval(std::string("!!") + is_present), false);

  Browser next_launch(server.port());
  next_launch.load(at(platform));
  EXPECT_EQ(next_launch.eval(std::string("!!") + is_present), true) << "in the next launch";
}

TEST_F(Splash, BesideTheBodyWithItsStyle) {
  Browser b(server.port());
  b.load(at(platform));
  auto info = b.eval(R"((function () {
    var el = document.getElementById('kivo-splash');
    var s = el.style;
    return {parent: el.parentNode === document.documentElement, in_body: document.body.contains(el),
            aria: el.getAttribute('aria-hidden'), position: s.position, z: s.zIndex, display: s.display,
            direction: s.flexDirection, gap: s.gap, background: getComputedStyle(el).backgroundColor,
            transition: s.transition, color: getComputedStyle(el).color, spacing: s.letterSpacing,
            word: el.lastElementChild.textContent, word_opacity: el.lastElementChild.style.opacity,
            svg: el.firstElementChild.getAttribute('width') + 'x' + el.firstElementChild.getAttribute('height'),
            globals: Object.keys(window).filter(function (k) { return /splash|kivo/i.test(k); })};
  })())");
  EXPECT_EQ(info["parent"], true);
  EXPECT_EQ(info["in_body"], false);
  EXPECT_EQ(info["aria"], "true");
  EXPECT_EQ(info["position"], "fixed");
  // 2147483647 is the largest signed 32-bit integer, so nothing on the page can stack above the
  // splash.
  EXPECT_EQ(info["z"], "2147483647");
  EXPECT_EQ(info["display"], "flex");
  EXPECT_EQ(info["direction"], "column");
  EXPECT_EQ(info["gap"], "18px");
  EXPECT_EQ(info["background"], "rgb(11, 48, 45)");
  EXPECT_EQ(info["transition"], "opacity 0.45s");
  EXPECT_EQ(info["color"], "rgb(244, 239, 230)");
  EXPECT_EQ(info["spacing"], "0.2em");
  EXPECT_EQ(info["word"], "Kivo");
  EXPECT_EQ(info["word_opacity"], "0.85");
  EXPECT_EQ(info["svg"], "132x132");
  // None of the recorder's globals (__start, __boot, __log, __entries_before_mark) match the
  // pattern, so any name found must come from the splash.
  EXPECT_EQ(info["globals"], json::array()) << "the script leaves no global name";
}

TEST_F(Splash, StaysWhenThePageReplacesItsBody) {
  Browser b(server.port());
  b.load(at(platform, "/replace-body"));
  EXPECT_EQ(b.eval("!!document.getElementById('fresh')"), true);
  EXPECT_EQ(
      b.eval("document.getElementById('kivo-splash').parentNode === document.documentElement"),
      true);
}

// The time of the first entry of a kind in the recorder's log; -1 when there is none.
int when(const json& log, std::string_view kind) {
  for (const auto& e : log)
    if (e[0] == kind) return e[2].get<int>();
  return -1;
}

// Three entries are expected: load, the fade to opacity 0 and the removal, each timed from the
// document's time origin.
TEST_F(Splash, FadesAfterAtLeastOnePointEightSecondsAndGoes) {
  Browser b(server.port());
  b.load(at(platform));
  ASSERT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  auto log = b.eval("__log");
  const int boot = b.eval("Math.round(__boot)").get<int>();
  ASSERT_EQ(log.size(), 3u) << log.dump();
  const int load = when(log, "load"), fade = when(log, "opacity"), removed = when(log, "removed");
  for (const auto& e : log) {
    if (e[0] == "opacity") {
      EXPECT_EQ(e[1], "0") << "the fade sets the opacity to 0";
    }
  }
  EXPECT_GE(fade, 1800);
  EXPECT_GE(fade, load);
  EXPECT_GE(removed - fade, 490);
  // The load made it fade, not the fallback: when its fade was due before the mark, it ran first.
  if (std::max(boot + 1800, load) < mark_ms) {
    auto before_mark = b.eval("window.__entries_before_mark");
    if (!before_mark.is_null()) {
      EXPECT_GE(before_mark.get<int>(), 2) << log.dump();
    }
  }
}

TEST_F(Splash, FadesAfterSixSecondsWhenTheLoadNeverComes) {
  Browser b(server.port());
  // Not waiting for the finish, which /stall holds back; the page's presence is awaited on the
  // next line.
  b.load(at(platform, "/never-loads"), false);
  ASSERT_TRUE(b.wait_js("window.__log && document.getElementById('kivo-splash')", deadline));
  ASSERT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  EXPECT_NE(b.eval("document.readyState"), "complete");
  auto log = b.eval("__log");
  // Only the fade and the removal are logged; the load never happens.
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(when(log, "load"), -1);
  EXPECT_GE(when(log, "opacity"), 6000);
  EXPECT_GE(when(log, "removed") - when(log, "opacity"), 490);
}

TEST_F(Splash, StaysOnePointEightSecondsInACompleteDocument) {
  Browser b(server.port());
  b.load(at(platform));
  ASSERT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  // Run the script again in a document that is already complete.
  b.eval("sessionStorage.clear(); __log = []; __start = performance.now(); 0");
  std::string script(kivo_desktop::main::splash_script());
  b.eval(script + ";0");
  EXPECT_EQ(b.eval(std::string("!!") + is_present), true);
  ASSERT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  auto log = b.eval("__log");
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_GE(when(log, "opacity"), 1800);
  EXPECT_GE(when(log, "removed") - when(log, "opacity"), 490);
}

TEST_F(Splash, NoneWhenStorageIsBlocked) {
  Browser b(server.port());
  // Blocked storage means the splash cannot keep its once-per-origin mark, and it stays away.
  b.load(at(platform, "/no-storage"));
  EXPECT_EQ(b.eval("(function () { try { sessionStorage.length; return 'open'; } catch (e) { "
                   "return 'blocked'; } })()"),
            "blocked");
  EXPECT_EQ(b.eval(std::string("!!") + is_present), false);
}

TEST_F(Splash, MidAnimationAndAfterScreenshots) {
  const std::filesystem::path out = KIVO_ARTIFACT_DIR;
  Browser b(server.port());
  // Catch the mark before its fade can begin; the load may come later.
  b.load(at(platform), false);
  ASSERT_TRUE(b.wait_js("document.getElementById('kivo-splash')", deadline));
  // Hold the mark at 0.9 s, while the roofs draw and the first squares pop.
  auto state = b.eval(R"((function () {
    var el = document.getElementById('kivo-splash');
    el.getAnimations({subtree: true}).forEach(function (a) { a.pause(); a.currentTime = 900; });
    var roofs = el.querySelectorAll('path'), squares = el.querySelectorAll('g rect');
    return {animations: el.getAnimations({subtree: true}).length, fading: el.style.opacity === '0',
            outer: parseFloat(getComputedStyle(roofs[0]).strokeDashoffset),
            inner: parseFloat(getComputedStyle(roofs[1]).strokeDashoffset),
            first: parseFloat(getComputedStyle(squares[0]).opacity),
            last: parseFloat(getComputedStyle(squares[3]).opacity)};
  })())");
  EXPECT_EQ(state["animations"], 6);
  // If the fade has already begun, the checks below would be meaningless, so the test stops here.
  ASSERT_EQ(state["fading"], false) << "the machine was too slow to catch the mark";
  EXPECT_GT(state["outer"].get<double>(), 0.0);
  EXPECT_LT(state["outer"].get<double>(), state["inner"].get<double>())
      << "the inner roof starts later";
  EXPECT_LT(state["inner"].get<double>(), 1.0);
  EXPECT_GT(state["first"].get<double>(), 0.0) << "the first square is popping";
  EXPECT_LT(state["first"].get<double>(), 1.0);
  EXPECT_EQ(state["last"].get<double>(), 0.0);
  // Pixel (4, 4) of the paused splash shows its background, rgb(11, 48, 45); after removal the
  // page's white body shows through.
  EXPECT_EQ(b.snapshot(out / "splash-mid-animation.png", 4, 4), 0x0B302Du);

  ASSERT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  EXPECT_EQ(b.snapshot(out / "splash-after.png", 4, 4), 0xFFFFFFu);
}

TEST_F(Splash, ReducedMotionShowsTheMarkComplete) {
  // With GTK animations off, the view reports prefers-reduced-motion, as the next check confirms.
  // The setting is process-wide and is turned back on at the end; only EXPECTs come before that,
  // so the reset always runs.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  Browser b(server.port());
  b.load(at(platform));
  EXPECT_EQ(b.eval("matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
  auto state = b.eval(R"((function () {
    var el = document.getElementById('kivo-splash');
    var parts = [].slice.call(el.querySelectorAll('g path, g rect'));
    return {animations: el.getAnimations({subtree: true}).length,
            offsets: parts.slice(0, 2).map(function (p) { return parseFloat(getComputedStyle(p).strokeDashoffset); }),
            opacity: parts.slice(2).map(function (p) { return getComputedStyle(p).opacity; }),
            transform: parts.slice(2).map(function (p) { return getComputedStyle(p).transform; })};
  })())");
  EXPECT_EQ(state["animations"], 0);
  // Both roofs are drawn in full and every square is at full opacity without a transform, so the
  // mark appears complete at once.
  EXPECT_EQ(state["offsets"], json::array({0, 0}));
  EXPECT_EQ(state["opacity"], json::array({"1", "1", "1", "1"}));
  EXPECT_EQ(state["transform"], json::array({"none", "none", "none", "none"}));
  EXPECT_EQ(
      b.snapshot(std::filesystem::path(KIVO_ARTIFACT_DIR) / "splash-reduced-motion.png", 4, 4),
      0x0B302Du);
  // The fade still happens.
  EXPECT_TRUE(b.wait_js(std::string("!") + is_present, deadline));
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
}

}  // namespace
