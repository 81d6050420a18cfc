/*
 * Implements the GTK application: it owns the GtkApplication, one lazily created WebKit web
 * context and the list of windows, and it drives startup through the command-line signal.
 * build_app checks the identifier and registers the application. A launch that finds another
 * instance running forwards itself to that instance and exits. run_app then enters the main loop,
 * where the first local command line applies the default icon and runs the setup hook, and remote
 * command lines go to the second-launch handler. The web context is made with the first window;
 * its schemes and shared channel both use describe to name the view that sent a call.
 */
#include "framework/gtk/gtk_app.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/backend.h"
#include "framework/gio/gio_opener.h"
#include "framework/gtk/channel.h"
#include "framework/gtk/dialogs.h"
#include "framework/gtk/downloads.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/gtk/test_hooks.h"
#endif
#include "framework/gtk/web_window.h"

namespace kivo_desktop::framework::gtk {
namespace {

// Each PNG that decodes becomes one entry of the default icon list; a PNG that fails to load is
// skipped.
void set_default_icon(const std::optional<Icon>& icon) {
  if (!icon) return;
  std::vector<sys::GObjectPtr<GdkPixbuf>> pixbufs;
  for (const auto& png : icon->pngs) {
    sys::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    // The loader owns its pixbuf and is unreffed at the end of this iteration, so a reference of
    // our own keeps the image alive.
    if (pixbuf) pixbufs.push_back(sys::ref(pixbuf));
  }
  // Without a usable image the windows keep the theme's icon.
  if (pixbufs.empty()) return;
  // The list lends the images; GTK takes references of its own.
  sys::GListPtr list;
  // g_list_append returns the list's new head, so the head is released and reset on each append to
  // keep the owner holding the whole list.
  for (auto& pixbuf : pixbufs) list.reset(g_list_append(list.release(), pixbuf.get()));
  gtk_window_set_default_icon_list(list.get());
}

}  // namespace

// The base class is built from builder first, before the members below move the handler and the
// hooks out of it.
GtkApp::GtkApp(Builder builder, AppContext context, sys::GObjectPtr<GtkApplication> application)
    : App(std::move(context), builder),
      application_(std::move(application)),
      handler_(std::move(builder.handler)),
      setup_(std::move(builder.setup_hook)),
      second_launch_(std::move(builder.second_launch)),
      dialogs_(std::make_unique<GtkDialogs>(*this)),
      opener_(std::make_unique<GioOpener>()) {}

GtkApp::~GtkApp() {
  end();
  windows_.clear();
  // The context goes before the application, both after the windows.
  web_context_.reset();
  application_.reset();
}

// Only the first call creates the context and wires page scripts, both schemes, the shared channel
// and the download watcher; later calls return at once.
Result<void> GtkApp::ensure_web_context() {
  if (web_context_) return {};
  web_context_.reset(webkit_web_context_new());
  page_scripts_.attach(web_context_.get());
#ifdef KIVO_TEST_HOOKS
  apply_test_hooks(web_context_.get());
#endif
  // The scheme and the shared channel take the same describe, so the gate sees the same sender
  // data whichever way a call arrives.
  register_schemes(web_context_.get(), *this, handler_,
                   [this](WebKitWebView* v) { return describe(v); });
  shared_channel_ = std::make_unique<SharedChannel>(
      *this, handler_, [this](WebKitWebView* v) { return describe(v); });
  watch_downloads(web_context_.get());
  return {};
}

Window* GtkApp::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

Result<Window*> GtkApp::create_window(WindowSpec spec) {
  // Labels are unique; a duplicate is refused before any web context is made.
  if (window(spec.label)) return fail("a window with the label " + spec.label + " already exists");
  if (auto r = ensure_web_context(); !r) return fail(r.error());
  windows_.push_back(std::make_unique<GtkWebWindow>(*this, std::move(spec)));
  return windows_.back().get();
}

WebKitWebView* GtkApp::open_popup(WebKitWebView* parent) {
  // A pop-up is labelled popup-N from a counter that only grows: the first is popup-1, the next
  // popup-2, and a closed pop-up's number is not reused.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
  windows_.push_back(
      std::make_unique<GtkWebWindow>(*this, "popup-" + std::to_string(++popups_), view));
  return view;
}

SendingView GtkApp::describe(WebKitWebView* view) const {
  // A view that has no window stored under kivo-window yields an empty label and an empty top
  // level.
  auto* w = static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(view), "kivo-window"));
  return w ? SendingView{w->label(), w->top_level()} : SendingView{};
}

void GtkApp::forget(GtkWebWindow* window) {
  // Read now, before the record is handed to the idle callback that deletes it.
  bool main_closed = window->label() == "main";
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == window) {
      // The widget is already being destroyed; release the record on the next turn.
      GtkWebWindow* raw = it->release();
      windows_.erase(it);
      g_idle_add(
          [](gpointer p) noexcept {
            delete static_cast<GtkWebWindow*>(p);
            return G_SOURCE_REMOVE;
          },
          raw);
      break;
    }
  }
  // Closing window main ends the program, pop-ups included.
  if (main_closed) g_application_quit(G_APPLICATION(application_.get()));
}

void GtkApp::post(Task fn) {
  // The task is copied to the heap for the C callback. The destroy notify frees it whether or not
  // it ran, so it is freed even when the source is removed before dispatch.
  auto* task = new Task(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) noexcept {
        (*static_cast<Task*>(p))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer p) noexcept { delete static_cast<Task*>(p); });
}

gint GtkApp::on_command_line(GApplication*, GApplicationCommandLine* cmdline,
                             gpointer data) noexcept {
  auto* self = static_cast<GtkApp*>(data);
  // A remote command line is a later launch that was forwarded to this instance; it never runs
  // setup.
  if (g_application_command_line_get_is_remote(cmdline)) {
    // A later launch: its arguments and working folder.
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    // The strings are copied out before g_strfreev frees argv.
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(cmdline);
    if (self->second_launch_) self->second_launch_(*self, std::move(args), cwd ? cwd : "");
    return 0;
  }
  // Only the first local command line runs startup; any repeat is ignored.
  if (self->started_) return 0;
  self->started_ = true;
  set_default_icon(self->context().default_icon);
  if (self->setup_) {
    if (auto r = self->setup_(*self); !r) {
      std::fprintf(stderr, "Kivo could not start: %s\n", r.error().c_str());
      // Code 1 replaces the main loop's status when run returns.
      self->exit_code_ = 1;
      g_application_quit(G_APPLICATION(self->application_.get()));
    }
  }
  return 0;
}

int GtkApp::run(int argc, char** argv, ExitHandler on_exit) {
  set_exit_handler(std::move(on_exit));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
  // Blocks until the application quits.
  int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  report_exit();
  // A nonzero code from a failed setup takes precedence over the loop's own status.
  return exit_code_ ? exit_code_ : status;
}

}  // namespace kivo_desktop::framework::gtk

namespace kivo_desktop::framework {

using gtk::GtkApp;

Result<std::unique_ptr<App>> build_app(Builder builder, AppContext context, int argc, char** argv) {
  const std::string id = context.config.identifier;
  if (!g_application_id_is_valid(id.c_str())) return fail("invalid identifier " + id);
  // The windows' class is the program name: make it the identifier, like the application id,
  // so that desktops match the windows to the installed menu entry (StartupWMClass).
  g_set_prgname(id.c_str());
  sys::GObjectPtr<GtkApplication> application(
      gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GError* error = nullptr;
  // Registration decides whether this process is the primary instance or a remote one.
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
    // Owns the error so that it is freed when this block ends.
    sys::GErrorPtr owned(error);
    return fail(error ? error->message : "registration failed");
  }
  if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
    // Another instance runs: hand it this launch and end (exit runs no destructors).
    int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
    // Released by hand, because std::exit skips the destructors of this frame.
    application.reset();
    std::exit(status);
  }
#ifdef KIVO_TEST_HOOKS
  builder.test_options.merge(gtk::test_options_from_environment());
#endif
  return std::make_unique<GtkApp>(std::move(builder), std::move(context), std::move(application));
}

int run_app(App& app, ExitHandler on_exit) {
  // Assumes that app came from build_app.
  auto& g = static_cast<GtkApp&>(app);
  // argv was handed over at build time through the process; GApplication only needs the
  // program name here, the launch's PDFs were taken before the build.
  char name[] = "kivo";
  char* argv[] = {name, nullptr};
  return g.run(1, argv, std::move(on_exit));
}

}  // namespace kivo_desktop::framework
