#pragma once
// The opener on GIO: default handlers for addresses and folders, the file manager's
// ShowItems over the session bus for a file.
#include "framework/facilities.h"

namespace kivo_desktop::framework {

class GioOpener final : public Opener {
 public:
  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  // Asks the file manager to show the item selected; without one, opens its folder. The bus
  // calls are asynchronous: done runs in the calling thread's thread-default main context.
  void reveal_item(const std::filesystem::path& path, Done done) override;
};

}  // namespace kivo_desktop::framework
