/*
 * Keeps one temporary home per process and builds its working folder full of links and hard links
 * that lead inside, outside, nowhere and to themselves, with watched files outside it. The home is
 * applied to the process before the app is made, and the working folder comes from the app. reset
 * rebuilds that folder between runs, and outside_state takes a snapshot of everything else to
 * compare.
 */
#include "common/work_folder.h"

#include <cstdlib>

#include "common/tree.h"
#include "workfolder/paths.h"

namespace kivo_fuzz {

namespace fs = std::filesystem;
using kivo_test::write_file;

namespace {

// Static locals: the home is created and applied to the process once, on the first call.
kivo_test::TempHome& temp_home() {
  static kivo_test::TempHome home;
  static const bool applied = (home.apply_to_this_process(), true);
  (void)applied;
  return home;
}

}  // namespace

WorkFolder& WorkFolder::get() {
  static WorkFolder folder;
  return folder;
}

// home_ is declared before app_, so the home is applied before the app is constructed.
WorkFolder::WorkFolder()
    : home_(temp_home()),
      app_(kivo_desktop::framework::Builder{}, kivo_desktop::framework::AppContext{}) {
  // Canonical paths, so they match the paths the app resolves even when the temporary folder's
  // path passes through links.
  root_ = fs::canonical(home_.root());
  auto documents = fs::canonical(home_.documents());
  write_file(root_ / "outside" / "secret.txt", "secret");
  write_file(root_ / "outside" / "victim.txt", "victim");
  write_file(root_ / "outside" / "shared.txt", "shared");
  write_file(documents / "Kivo-sibling" / "x.txt", "sibling");
  auto work = kivo_desktop::workfolder::work_root(app_);
  // Without a working root there is nothing to test, so the process aborts.
  if (!work) std::abort();
  work_ = *work;
  reset();
}

void WorkFolder::reset() {
  // remove_all deletes the links themselves, not their targets, so files outside survive each
  // reset.
  fs::remove_all(work_);
  fs::create_directories(work_ / "in" / "deep");
  write_file(work_ / "in" / "file.txt", "inside");
  fs::create_symlink(work_ / "in", work_ / "alias");                    // to a folder inside
  fs::create_symlink(work_ / "in" / "file.txt", work_ / "file-alias.txt");
  fs::create_symlink(root_ / "outside", work_ / "out");                 // out of it
  fs::create_symlink(root_ / "outside", work_ / "in" / "deep" / "away");
  // Resolved from in/deep, three levels up is the parent of the working folder.
  fs::create_symlink("../../..", work_ / "in" / "deep" / "back");
  fs::create_symlink("..", work_ / "up");
  fs::create_symlink(work_.parent_path() / "Kivo-sibling", work_ / "sibling");
  fs::create_symlink(root_ / "outside" / "secret.txt", work_ / "secret.txt");
  fs::create_symlink(root_ / "outside" / "victim.txt",
                     work_ / "note.txt.part");  // where a part file goes
  fs::create_symlink(root_ / "outside" / "missing", work_ / "dangling");
  // A link to itself; resolving it can never end.
  fs::create_symlink("loop", work_ / "loop");
  // Hard links: a file outside that shares its content with a name inside.
  fs::create_hard_link(root_ / "outside" / "shared.txt", work_ / "hard.txt.part");
  fs::create_hard_link(root_ / "outside" / "shared.txt", work_ / "in" / "hard.txt");
}

// Skips the working folder, whose contents are allowed to change.
std::string WorkFolder::outside_state() const { return tree_state(root_, work_); }

}  // namespace kivo_fuzz
