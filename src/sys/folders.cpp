/*
 * Maps each KnownFolder to GLib's lookup of the user's special folders or home folder, and hands
 * out GLib's user data folder.
 */
#include "sys/folders.h"

#include <glib.h>

namespace kivo_desktop::sys {

Result<std::filesystem::path> known_folder(KnownFolder which) {
  const char* dir = nullptr;
  switch (which) {
    case KnownFolder::documents: dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    case KnownFolder::downloads: dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); break;
    case KnownFolder::home: dir = g_get_home_dir(); break;
  }
  // GLib may answer null for an unset special folder; an empty text counts as missing too.
  if (!dir || !*dir) return fail("no such folder");
  return std::filesystem::path(dir);
}

std::filesystem::path user_data_dir() { return g_get_user_data_dir(); }

}  // namespace kivo_desktop::sys
