#pragma once
// An update service on 127.0.0.1 that offers a signed stand-in installer, and its driver options.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_home.h"
#include "update/signer.h"
#include "update/update_service.h"

namespace kivo_test {

class UpdateSetup {
 public:
  using Call = std::function<nlohmann::json(const nlohmann::json&)>;

  UpdateSetup();

  // A stand-in installer of 200 kB that notes its path in the mark file.
  const std::string& installer() const { return installer_; }
  std::vector<std::string> options() const;
  // The home's variables with TMPDIR (where the installer is written) and the mark's place.
  static std::map<std::string, std::string> env(const TempHome& home);
  static std::filesystem::path tmp(const TempHome& home) { return home.root() / "tmp"; }
  static std::filesystem::path mark(const TempHome& home) { return home.root() / "installer-ran"; }

  // Asks for the install and keeps the driver's main loop turning until the driver ends or
  // the install fails: the last status (its "state" is "gone" when the driver ended). The
  // driver must not have failed an update before: its "error" would end the wait at once.
  static nlohmann::json install(KivoCall& driver, const Call& call);

 private:
  TempHome keys_;
  TestKey key_;
  std::string installer_;
  UpdateService service_;
};

}  // namespace kivo_test
