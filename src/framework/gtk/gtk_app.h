#pragma once
// The GTK 3 + WebKitGTK back end: GtkApplication as event loop and single-instance
// facility, one GtkApplicationWindow with a WebKitWebView per window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gtk/channel.h"
#include "framework/gtk/page_scripts.h"
#include "framework/gtk/shared_channel.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {

class GtkWebWindow;

class GtkApp final : public App {
 public:
  GtkApp(Builder builder, AppContext context, sys::GObjectPtr<GtkApplication> application);
  ~GtkApp() override;

  Dialogs& dialogs() override { return *dialogs_; }
  Opener& opener() override { return *opener_; }
  Window* window(std::string_view label) override;
  Result<Window*> create_window(WindowSpec spec) override;
  void post(Task fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  int run(int argc, char** argv, ExitHandler on_exit);

  GtkApplication* application() const { return application_.get(); }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  PageScripts& page_scripts() { return page_scripts_; }
  SharedChannel& shared_channel() { return *shared_channel_; }
  SendingView describe(WebKitWebView* view) const;
  // Called by a window when it is gone.
  void forget(GtkWebWindow* window);
  // A pop-up that a page of window `parent` opens for itself.
  WebKitWebView* open_popup(WebKitWebView* parent);

 private:
  static gint on_command_line(GApplication*, GApplicationCommandLine*, gpointer self) noexcept;
  Result<void> ensure_web_context();

  std::thread::id main_thread_ = std::this_thread::get_id();
  sys::GObjectPtr<GtkApplication> application_;
  sys::GObjectPtr<WebKitWebContext> web_context_;
  PageScripts page_scripts_;
  CommandHandler handler_;
  std::unique_ptr<SharedChannel> shared_channel_;
  SetupHook setup_;
  SecondLaunchHandler second_launch_;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  int popups_ = 0;
  bool started_ = false;
  int exit_code_ = 0;
};

}  // namespace kivo_desktop::framework::gtk
