#pragma once
// Our updater facility: asks the update service, downloads an installer, checks its
// minisign signature and starts it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/semver.h"
#include "update/http.h"
#include "update/minisign.h"
#include "update/release.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::update {

// The installer is held in memory until its signature is checked: a larger one is refused.
inline constexpr std::uint64_t max_installer_bytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string endpoint;  // with the {{...}} placeholders
  std::string pubkey;    // Base64 of a minisign public-key file
  std::string install_mode;
  Transport transport = Transport::https_only;
  std::stop_token stop{};  // ends the service's transfers at once (the program ends)
};

// The configured updater settings; in test builds the driver's options take their place.
UpdaterSettings updater_settings(const framework::App& app);

// Called for each received piece: its length and the announced size, if any.
using ProgressFn = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> size)>;

class Updater {
 public:
  // Fails on an unusable endpoint, public key or install mode.
  static Result<Updater> build(const UpdaterSettings& settings, const framework::SemVer& current);

  // The release when the service offers a version greater than the running one. An offer
  // that could never be installed (no usable signature for its version, an address that is
  // refused) is an error.
  Result<std::optional<Release>> check() const;
  // The installer's bytes, at most max_installer_bytes; on_done runs once when all arrived.
  Result<std::vector<std::uint8_t>> download(const Release& release, const ProgressFn& on_piece,
                                             const std::function<void()>& on_done) const;
  // Checks the signature, writes the installer out and starts it in its install mode; on
  // success ends the process with exit code 0 through app, so it returns only errors.
  Result<void> install(framework::App& app, const Release& release,
                       std::span<const std::uint8_t> installer) const;
  // The checks of install without starting anything.
  Result<void> verify(const Release& release, std::span<const std::uint8_t> installer) const;

 private:
  // The release's signature, checked for everything but the installer's bytes.
  Result<Signature> offer_signature(const Release& release) const;

  std::string endpoint_;
  PublicKey key_;
  std::vector<std::string> installer_args_;
  Transport transport_ = Transport::https_only;
  std::stop_token stop_;
  framework::SemVer current_;
};

}  // namespace kivo_desktop::update
