#pragma once
// The compiled-in application context: configuration, assets, icon, package, access control.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl.h"
#include "framework/semver.h"

namespace kivo_desktop::framework {

struct Config {
  std::optional<std::string> product_name;
  std::string identifier;
  nlohmann::json plugins = nlohmann::json::object();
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
  // An entry stored as it is (test builds' own pages).
  void add_plain(std::string key, std::string content);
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
