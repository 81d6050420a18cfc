#pragma once
// The facilities a back end provides: message boxes and a folder picker, and the opener.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::framework {

enum class MessageLevel { info, warning, error };

// Called from blocking tasks, never from the main thread: each call waits for the user.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A box with two buttons; true when the user picked the first (ok) button.
  virtual bool ask(std::string_view title, std::string_view text, MessageLevel level,
                   std::string_view ok_label, std::string_view cancel_label) = 0;
  // A box with one button.
  virtual void message(std::string_view title, std::string_view text, MessageLevel level) = 0;
  // A folder chooser; none when the user cancels.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
};

// Hands addresses and paths to the system. Errors are the opener's own texts.
class Opener {
 public:
  using Done = std::move_only_function<void(Result<void>)>;
  virtual ~Opener() = default;
  virtual Result<void> open_url(std::string_view url) = 0;
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows a file selected in its folder in the file manager (main thread). The file manager
  // may have to start first, so the outcome comes later: done runs once, on the main loop.
  virtual void reveal_item(const std::filesystem::path& path, Done done) = 0;
};

}  // namespace kivo_desktop::framework
