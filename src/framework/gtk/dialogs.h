#pragma once
#include "framework/facilities.h"

namespace kivo_desktop::framework::gtk {

class GtkApp;

// GTK message boxes and the folder chooser. Called from workers: each call runs on the
// main loop and the worker waits for the user's answer.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkApp& app) : app_(app) {}
  bool ask(std::string_view title, std::string_view text, MessageLevel level,
           std::string_view ok_label, std::string_view cancel_label) override;
  void message(std::string_view title, std::string_view text, MessageLevel level) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

 private:
  GtkApp& app_;
};

}  // namespace kivo_desktop::framework::gtk
