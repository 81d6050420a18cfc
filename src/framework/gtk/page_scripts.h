#pragma once
// The program's scripts in the documents of its own web views. They travel through a
// web-process extension that is part of the program, not through WebKit's user content
// manager: WebKit gives a pop-up its opener's content manager whatever the pop-up's own view
// was made with, so scripts there would reach every page that window main opens.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/result.h"

namespace kivo_desktop::framework::gtk {

class PageScripts {
 public:
  PageScripts() = default;
  ~PageScripts();
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;

  // Puts the extension where the context's web processes load it from. Must come before
  // the context starts its first web process.
  Result<void> attach(WebKitWebContext* context);
  // From now on each new document of the view runs `frames` (in every frame), then `top`
  // (in top-level documents), before any script of its own.
  void add(WebKitWebView* view, std::vector<std::string> frames, std::vector<std::string> top);

 private:
  struct Entry {
    guint64 page;
    std::vector<std::string> frames, top;
  };
  GVariant* wire() const;
  static void on_initialize(WebKitWebContext* context, gpointer self) noexcept;

  WebKitWebContext* context_ = nullptr;
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
};

}  // namespace kivo_desktop::framework::gtk
