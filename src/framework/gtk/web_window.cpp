#include "framework/gtk/web_window.h"

#include <glib.h>

#include <string>

#include "framework/gtk/channel.h"
#include "framework/gtk/gtk_app.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {
namespace {

Url parse_url(const char* text) {
  Url url;
  url.text = text ? text : "";
  GUri* uri = g_uri_parse(url.text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri) {
    if (const char* s = g_uri_get_scheme(uri))
      url.scheme = sys::GCharPtr(g_ascii_strdown(s, -1)).get();
    if (const char* h = g_uri_get_host(uri)) url.host = sys::GCharPtr(g_ascii_strdown(h, -1)).get();
    g_uri_unref(uri);
  } else if (const char* colon = std::strchr(url.text.c_str(), ':')) {
    url.scheme = sys::GCharPtr(g_ascii_strdown(url.text.c_str(), colon - url.text.c_str())).get();
  }
  return url;
}

bool is_web_scheme(const std::string& scheme) {
  return scheme == "https" || scheme == "http" || scheme == "about" || scheme == "blob" ||
         scheme == "data";
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(app_.web_context()));
  // The invoke function reaches every frame; the gate judges each caller.
  app_.page_scripts().add(view_, invoke_function(), spec_.init_scripts);
  app_.shared_channel().serve(view_);
  window_ = gtk_application_window_new(app_.application());
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), spec_.width, spec_.height);
  // The minimum applies to the inner (web view) size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), spec_.min_width, spec_.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signals();
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, spec_.url.c_str());
}

GtkWebWindow::GtkWebWindow(GtkApp& app, std::string label, WebKitWebView* view)
    : app_(app), view_(view) {
  spec_.label = std::move(label);
  // Held until the window holds it.
  sys::GObjectPtr<WebKitWebView> held(static_cast<WebKitWebView*>(g_object_ref_sink(view_)));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signals();
  g_signal_connect_swapped(view_, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window_);
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
}

GtkWebWindow::~GtkWebWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void GtkWebWindow::connect_signals() {
  g_object_set_data(G_OBJECT(view_), "kivo-window", this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

std::string GtkWebWindow::title() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t ? t : "";
}

void GtkWebWindow::set_title(std::string_view title) {
  gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
}

void GtkWebWindow::show() { gtk_widget_show_all(window_); }
void GtkWebWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void GtkWebWindow::set_focus() { gtk_window_present(GTK_WINDOW(window_)); }

void GtkWebWindow::eval(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;  // new windows: see create
  if (!self->spec_.on_navigation) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  Url url = parse_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // The policy API does not say which frame navigates. A load that nobody asked for
  // (no user gesture, no link, form or history step) of a scheme that is no web address
  // is a frame's or a script's attempt to reach an outside program: it is dropped here
  // instead of being handed to the system.
  bool automatic =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
      !webkit_navigation_action_is_user_gesture(action) &&
      !webkit_navigation_action_is_redirect(action);
  // The program's own origin serves its built-in page, as the local origin of the window.
  if (url.scheme == asset_scheme) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (automatic && !is_web_scheme(url.scheme)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (self->spec_.on_navigation(url)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer data) noexcept {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // window.open() and window.open('') ask for an empty window: WebKit hands over no address.
  Url url = parse_url(uri && *uri ? uri : "about:blank");
  if (self->spec_.on_new_window && !self->spec_.on_new_window(url)) return nullptr;
  return GTK_WIDGET(self->app_.open_popup(view));
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                   gpointer data) noexcept {
  // The view's address changes as soon as a load starts, while the document that is leaving,
  // frames and all, still runs; the gate trusts the address only once its document is in.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<GtkWebWindow*>(data)->top_level_ = uri ? uri : "";
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->window_ = nullptr;
  self->app_.forget(self);
}

}  // namespace kivo_desktop::framework::gtk
