#pragma once
// The compiled-in application context: configuration, assets, icon, package, access control.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl.h"
#include "framework/semver.h"

namespace kivo_desktop::framework {

// Where the updater asks for releases and how it checks and starts them.
struct UpdaterConfig {
  std::string endpoint;  // with the {{...}} placeholders
  std::string pubkey;    // Base64 of a minisign public-key file
  std::string install_mode;
};

struct Config {
  std::optional<std::string> product_name;
  std::string identifier;
  UpdaterConfig updater;
};

struct PackageInfo {
  SemVer version;
  std::string description;
};

// The default window icon: the same image at several sizes, as PNG files.
struct Icon {
  std::vector<std::vector<std::uint8_t>> pngs;
};

// Built-in web assets, stored Brotli-compressed and served decompressed.
class AssetTable {
 public:
  void add(std::string key, std::vector<std::uint8_t> compressed);
#ifdef KIVO_TEST_HOOKS
  // An entry stored as it is (test builds' own pages).
  void add_plain(std::string key, std::string content);
#endif
  std::optional<std::vector<std::uint8_t>> get(const std::string& key) const;
  std::optional<std::string> mime_type(const std::string& key) const;

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool compressed;
  };
  std::map<std::string, Entry> entries_;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AppContext {
  Config config;
  AssetTable assets;
  std::optional<Icon> default_icon;
  PackageInfo package;
  std::vector<Permission> permissions;  // the application's own manifest
  AccessControl acl;
};

}  // namespace kivo_desktop::framework
