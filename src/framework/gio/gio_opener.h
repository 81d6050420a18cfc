#pragma once
// The opener on GIO: default handlers for addresses and folders, the file manager's
// ShowItems over the session bus for a file. Main thread or any other thread.
#include "framework/facilities.h"

namespace kivo_desktop::framework {

class GioOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  // Asks the file manager to show the item selected; without one, opens its folder.
  Result<void> reveal_item(const std::filesystem::path& path) override;
};

}  // namespace kivo_desktop::framework
