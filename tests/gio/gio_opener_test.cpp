// The GIO opener against a private session bus, a stand-in file manager and a recording
// default application.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/gio/gio_opener.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_desktop::framework {
namespace {

namespace fs = std::filesystem;
using kivo_test::read_file;
using kivo_test::write_file;

constexpr const char* bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* file_manager_xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

// Answers ShowItems on its own connection and thread, and remembers the URIs. A holding
// stand-in keeps each call unanswered until answer_held.
class FileManagerStandIn {
 public:
  // Connects to the bus as a client, registers the object with ctx_ pushed so calls are dispatched
  // there, requests the file manager name, then runs ctx_'s loop on its own thread.
  explicit FileManagerStandIn(const std::string& address, bool hold = false) : hold_(hold) {
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn_) ADD_FAILURE() << error->message;
    if (!conn_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(file_manager_xml, nullptr);
    // Only method calls are handled; there are no properties.
    static const GDBusInterfaceVTable vtable = {&FileManagerStandIn::on_call, nullptr, nullptr, {}};
    // Registering while ctx_ is the thread default ties the dispatch of calls to ctx_, whose loop
    // runs on thread_.
    g_main_context_push_thread_default(ctx_);
    g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(ctx_);
    g_dbus_node_info_unref(node);
    // The name is requested synchronously, so it is owned before any test calls reveal.
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!owned) ADD_FAILURE() << error->message;
    if (owned) g_variant_unref(owned);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  // Held calls are answered first so none are left pending when the connection goes.
  ~FileManagerStandIn() {
    answer_held();
    if (thread_.joinable()) {
      // Quit from inside the loop: a quit before the loop runs would be lost.
      g_main_context_invoke(
          ctx_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (conn_) g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(m_);
    return shown_;
  }
  std::size_t held() {
    std::lock_guard lock(m_);
    return held_.size();
  }
  // Swaps the held calls out under the lock, then answers each with an empty reply outside it.
  void answer_held() {
    std::vector<GDBusMethodInvocation*> held;
    {
      std::lock_guard lock(m_);
      held.swap(held_);
    }
    for (auto* invocation : held) g_dbus_method_invocation_return_value(invocation, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The URI iterator is freed below; the startup id is borrowed and not used.
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(self->m_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    if (self->hold_) {
      std::lock_guard lock(self->m_);
      self->held_.push_back(invocation);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  const bool hold_;

  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, false);
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> shown_;
  std::vector<GDBusMethodInvocation*> held_;
};

class GioOpenerTest : public ::testing::Test {
 protected:
  // Points this process at a temporary home, installs a shell-script application as default for
  // folders and https addresses, writes the bus configuration and makes docs/a.txt to reveal.
  void SetUp() override {
    home_.apply_to_this_process();
    // A default application for folders and https addresses that writes down what it got.
    auto script = home_.root() / "record.sh";
    // The script appends its first argument and a newline to record.txt, so each opening adds one
    // line.
    write_file(script, "#!/bin/sh\necho \"$1\" >> '" + record().string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(home_.data_home() / "applications" / "kivo-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=inode/directory;x-scheme-handler/https;\n");
    write_file(home_.config_home() / "mimeapps.list",
               "[Default Applications]\ninode/directory=kivo-recorder.desktop\n"
               "x-scheme-handler/https=kivo-recorder.desktop\n");
    write_file(home_.root() / "bus.conf", bus_config);
    write_file(folder() / "a.txt", "x");
  }

  // Starts a private session bus for this process.
  std::string start_bus() {
    // dbus-daemon prints its address on standard output; exporting it makes GIO in this process
    // use the private bus.
    bus_.emplace(std::vector<std::string>{"dbus-daemon",
                                          "--config-file=" + (home_.root() / "bus.conf").string(),
                                          "--nofork", "--print-address=1"},
                 std::map<std::string, std::string>{}, false);
    auto address = bus_->read_line(std::chrono::seconds(20));
    if (!address) ADD_FAILURE() << "no bus address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.value_or("").c_str(), 1);
    return address.value_or("");
  }
  fs::path folder() const { return home_.root() / "docs"; }
  fs::path record() const { return home_.root() / "record.txt"; }
  // Waits up to 20 seconds for a complete line, since the default application runs as a separate
  // process.
  std::string recorded() {
    kivo_test::wait_for([&] { return read_file(record()).ends_with("\n"); },
                        std::chrono::seconds(20));
    return read_file(record());
  }
  static std::string uri(const fs::path& p) { return "file://" + p.string(); }

  // Turns this thread's main loop until pred holds.
  static bool turn_until(const std::function<bool()>& pred) {
    return kivo_test::wait_for(
        [&] {
          while (g_main_context_iteration(nullptr, false)) {
          }
          return pred();
        },
        std::chrono::seconds(30));
  }
  // The outcome arrives through the callback while this thread's loop turns; with no outcome after
  // 30 seconds the result is a failure.
  Result<void> reveal(const fs::path& item) {
    std::optional<Result<void>> outcome;
    opener_.reveal_item(item, [&](Result<void> r) { outcome = std::move(r); });
    if (!turn_until([&] { return outcome.has_value(); })) return fail("no outcome");
    return *outcome;
  }

  kivo_test::TempHome home_;
  std::optional<kivo_test::Child> bus_;
  GioOpener opener_;
};

// With a file manager on the bus, reveal asks it to show the item's file URI and opens nothing.
TEST_F(GioOpenerTest, RevealAsksTheFileManagerToShowTheItem) {
  FileManagerStandIn file_manager(start_bus());
  auto shown = reveal(folder() / "a.txt");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{uri(folder() / "a.txt")});
  EXPECT_FALSE(fs::exists(record()));
}

// The opener must not block this thread while the call is pending, yet reports only once the file
// manager has answered.
TEST_F(GioOpenerTest, RevealDoesNotWaitForTheFileManager) {
  FileManagerStandIn file_manager(start_bus(), true);
  std::optional<Result<void>> outcome;
  opener_.reveal_item(folder() / "a.txt", [&](Result<void> r) { outcome = std::move(r); });
  // This thread's loop turns while the file manager holds the call.
  ASSERT_TRUE(turn_until([&] { return file_manager.held() == 1 || outcome; }));
  EXPECT_FALSE(outcome) << "the outcome came before the file manager answered";
  file_manager.answer_held();
  ASSERT_TRUE(turn_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{uri(folder() / "a.txt")});
  EXPECT_FALSE(fs::exists(record()));  // shown, so no folder opened
}

// A bus without the file manager's name makes reveal open the containing folder with its default
// application.
TEST_F(GioOpenerTest, RevealWithoutAFileManagerOpensTheFolder) {
  start_bus();
  auto shown = reveal(folder() / "a.txt");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(recorded(), folder().string() + "\n");  // GIO hands local files over as paths
}

// The address names a socket that does not exist, so there is no session bus at all, and reveal
// falls back the same way.
TEST_F(GioOpenerTest, RevealWithoutASessionBusOpensTheFolder) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.root() / "no-bus").string()).c_str(),
           1);
  auto shown = reveal(folder() / "a.txt");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(recorded(), folder().string() + "\n");  // GIO hands local files over as paths
}

// A missing item fails with GLib's text naming the file, and nothing reaches the file manager.
TEST_F(GioOpenerTest, RevealOfAMissingItemAnswersGlibsText) {
  FileManagerStandIn file_manager(start_bus());
  auto shown = reveal(folder() / "missing.txt");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("No such file or directory"), std::string::npos) << shown.error();
  EXPECT_NE(shown.error().find("missing.txt"), std::string::npos) << shown.error();
  EXPECT_TRUE(file_manager.shown().empty());
}

// open_url and open_path go to the defaults from mimeapps.list; a scheme with no handler fails
// with a non-empty message.
TEST_F(GioOpenerTest, AddressesAndFoldersGoToTheirDefaultApplications) {
  ASSERT_TRUE(opener_.open_url("https://kivo.example/help"));
  EXPECT_EQ(recorded(), "https://kivo.example/help\n");
  // Removed so that recorded waits for the second opening alone.
  fs::remove(record());
  ASSERT_TRUE(opener_.open_path(folder()));
  EXPECT_EQ(recorded(), folder().string() + "\n");  // GIO hands local files over as paths
  auto none = opener_.open_url("kivo-nothing:abc");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

}  // namespace
}  // namespace kivo_desktop::framework
