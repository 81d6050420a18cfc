#pragma once
// The program's scripts in the documents of its own web views. They travel through the
// program's web-process extension, not through WebKit's user content manager: WebKit gives a
// pop-up its opener's content manager whatever the pop-up's own view was made with, so
// scripts there would reach every page that window main opens. The extension also gives the
// invoke function its shared-memory channel.
//
// Without the extension (not installed, or a web process that cannot load it) the scripts
// still run, from the content manager as a fallback: each sits behind a test of the mark that
// the extension sets in every document, so they run exactly where no extension runs. Pages
// then call through the scheme alone, and pop-ups see the scripts too (the gate still refuses
// every call of theirs).
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo_desktop::framework::gtk {

// The folder of the program's web-process extension: "web-process" beside the program in the
// build tree, else "<exe dir>/../lib/<program file name>" as installed; none when neither
// holds it. Test builds may name another folder in KIVO_TEST_WEB_PROCESS.
std::optional<std::filesystem::path> web_process_folder();

class PageScripts {
 public:
  // Has the context's web processes load the extension when there is one. Must come before
  // the context starts its first web process.
  void attach(WebKitWebContext* context);
  // From now on each new document of the view runs `invoke` (the source of a function of the
  // page's channel) in every frame, then `top` in top-level documents, before any script of
  // its own.
  void add(WebKitWebView* view, const std::string& invoke, const std::vector<std::string>& top);

 private:
  struct Entry {
    guint64 page;
    std::string invoke;
    std::vector<std::string> top;
  };
  GVariant* start_data() const;
  static void on_initialize(WebKitWebContext* context, gpointer self) noexcept;

  WebKitWebContext* context_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace kivo_desktop::framework::gtk
