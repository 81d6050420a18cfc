/*
 * Shows GTK message boxes and a native folder chooser for callers on any thread. Each public
 * method hands its work to the app's main loop through run_on_main, and the closure writes its
 * result into a local variable. The method then returns that local, so it relies on run_on_main
 * returning only after the closure has run. Boxes are modal and are parented to the window
 * labelled main when one exists.
 */
#include "framework/gtk/dialogs.h"

#include <gtk/gtk.h>

#include "framework/gtk/gtk_app.h"
#include "framework/gtk/web_window.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {
namespace {

// Info, and any value outside the enum, falls through to GTK_MESSAGE_INFO.
GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::warning: return GTK_MESSAGE_WARNING;
    case MessageLevel::error: return GTK_MESSAGE_ERROR;
    case MessageLevel::info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Null when no window is labelled main, so the dialog then opens without a parent.
GtkWindow* parent_window(GtkApp& app) {
  Window* w = app.window("main");
  return w ? GTK_WINDOW(static_cast<GtkWebWindow*>(w)->widget()) : nullptr;
}

// Runs a box with the given buttons; the response of the button pressed, or
// GTK_RESPONSE_DELETE_EVENT when the box was closed.
gint run_box(GtkApp& app, std::string_view title, std::string_view text, MessageLevel level,
             std::initializer_list<std::pair<std::string_view, gint>> buttons) {
  gint response = GTK_RESPONSE_DELETE_EVENT;
  app.run_on_main([&] {
    // The text goes in as the argument of a "%s" format, so that percent signs in it are not read
    // as directives.
    std::string body(text);
    GtkWidget* box =
        gtk_message_dialog_new(parent_window(app), GTK_DIALOG_MODAL, message_type(level),
                               GTK_BUTTONS_NONE, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
    for (const auto& [label, id] : buttons)
      gtk_dialog_add_button(GTK_DIALOG(box), std::string(label).c_str(), id);
    response = gtk_dialog_run(GTK_DIALOG(box));
    // gtk_dialog_run returns only once the box is answered or closed, so the box is destroyed on
    // the main thread before the caller reads the response.
    gtk_widget_destroy(box);
  });
  return response;
}

}  // namespace

bool GtkDialogs::ask(std::string_view title, std::string_view text, MessageLevel level,
                     std::string_view ok_label, std::string_view cancel_label) {
  // Any outcome other than the OK button, closing the box included, counts as cancel.
  return run_box(app_, title, text, level,
                 {{ok_label, GTK_RESPONSE_OK}, {cancel_label, GTK_RESPONSE_CANCEL}}) ==
         GTK_RESPONSE_OK;
}

void GtkDialogs::message(std::string_view title, std::string_view text, MessageLevel level) {
  run_box(app_, title, text, level, {{"OK", GTK_RESPONSE_OK}});
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(std::string_view title) {
  std::optional<std::filesystem::path> picked;
  app_.run_on_main([&] {
    // The native chooser is a GObject rather than a widget, so the owning pointer unrefs it when
    // the closure ends.
    sys::GObjectPtr<GtkFileChooserNative> chooser(
        gtk_file_chooser_native_new(std::string(title).c_str(), parent_window(app_),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) == GTK_RESPONSE_ACCEPT) {
      sys::GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
      // A null filename leaves picked empty, the same as cancelling.
      if (path) picked = std::filesystem::path(path.get());
    }
  });
  return picked;
}

}  // namespace kivo_desktop::framework::gtk
