#pragma once
// Windows with one web view each. Every member runs on the main thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::framework {

class App;

// A parsed address as WebKit or GUri hands it over: scheme and host in normal form.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, ASCII form; empty when none
  std::string text;    // the full address
};

struct DownloadRequest {
  std::string url;
  std::string destination;  // proposed by the web view; the hook may replace it
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::vector<std::string> init_scripts;  // at document start, top-level documents, in order
  std::function<bool(const Url&)> on_navigation;   // true lets it load
  std::function<bool(const Url&)> on_new_window;   // true opens a pop-up of its own
  std::function<bool(DownloadRequest&)> on_download;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual std::string title() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // Runs a script in the top-level document; its result is ignored.
  virtual void eval(std::string_view script) = 0;
};

}  // namespace kivo_desktop::framework
