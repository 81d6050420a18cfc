#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/window.h"

namespace kivo_desktop::framework::gtk {

class GtkApp;

// A native window with its one web view. The window and the web view share a label.
class GtkWebWindow final : public Window {
 public:
  // A window of the application, made from a spec (window main).
  GtkWebWindow(GtkApp& app, WindowSpec spec);
  // A pop-up window around a web view that WebKit made for a page.
  GtkWebWindow(GtkApp& app, std::string label, WebKitWebView* view);
  ~GtkWebWindow() override;

  const std::string& label() const override { return spec_.label; }
  std::string title() const override;
  void set_title(std::string_view title) override;
  void show() override;
  void unminimize() override;
  void set_focus() override;
  void eval(std::string_view script) override;

  WebKitWebView* view() const { return view_; }
  // The address of the top-level document now shown; empty before the first one.
  const std::string& top_level() const { return top_level_; }
  GtkWidget* widget() const { return window_; }
  const WindowSpec& spec() const { return spec_; }

 private:
  void connect_signals();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
  static void on_destroy(GtkWidget*, gpointer) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) noexcept;

  GtkApp& app_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string top_level_;
};

}  // namespace kivo_desktop::framework::gtk
