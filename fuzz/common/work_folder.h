#pragma once
// A temporary home for the targets that take page paths. Its working folder holds folders, a
// file, links that lead inside it, out of it, nowhere and to themselves, and names that share
// a file outside it (hard links); beside it lie folders and files that no page path may reach
// or change.
#include <filesystem>
#include <string>

#include "framework/headless/headless.h"
#include "support/temp_home.h"

namespace kivo_fuzz {

class WorkFolder {
 public:
  // One per process: GLib reads HOME and the XDG folders once.
  static WorkFolder& get();

  kivo_desktop::framework::App& app() { return app_; }
  // The working folder, canonical.
  const std::filesystem::path& work() const { return work_; }
  // Builds the working folder again as it was at the start.
  void reset();
  // Everything of the temporary home but the working folder.
  std::string outside_state() const;

 private:
  WorkFolder();
  const kivo_test::TempHome& home_;  // applied to the process before anything reads it
  kivo_desktop::framework::HeadlessApp app_;
  std::filesystem::path root_, work_;
};

}  // namespace kivo_fuzz
