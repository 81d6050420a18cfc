/*
 * Builds an updater from the configured settings, asks the update service for a newer release,
 * downloads its installer into memory and, once its minisign signature checks out, writes it to
 * disk and starts it. build validates the endpoint, key and install mode once, and check, download
 * and install then share the stored endpoint, key, transport and stop token. The signature is
 * checked twice: at check time against the offered version, and at install time against the
 * downloaded bytes. On success, install ends the process through the app.
 */
#include "update/updater.h"

#include "base/text.h"
#include "framework/app.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/test_options.h"
#endif
#include "sys/fs.h"
#include "sys/private_program.h"
#include "sys/process.h"
#ifdef KIVO_TEST_HOOKS
#include "update/test_hooks.h"
#endif

namespace kivo_desktop::update {
namespace {

// The release description is capped at 1 MiB (1 << 20 = 1,048,576 bytes) while it arrives.
constexpr std::uint64_t max_release_description = 1 << 20;
// Only the check gets a total time limit; the download keeps the default HttpLimits.
constexpr long check_timeout_s = 60;
constexpr char installer_folder_prefix[] = "kivo-update-";
constexpr char installer_name[] = "installer";

}  // namespace

// In test builds the endpoint option also admits local plain HTTP, and a key from test_pubkey wins
// over the option's key because it is applied last.
UpdaterSettings updater_settings(const framework::App& app) {
  const auto& config = app.context().config.updater;
  UpdaterSettings s{config.endpoint, config.pubkey, config.install_mode, Transport::https_only,
                    app.stop_token()};
#ifdef KIVO_TEST_HOOKS
  if (auto endpoint = framework::test_option(app, "update-endpoint")) {
    s.endpoint = *endpoint;
    s.transport = Transport::local_http_too;
  }
  if (auto key = framework::test_option(app, "update-pubkey")) s.pubkey = *key;
  if (auto key = test_pubkey()) s.pubkey = *key;
#endif
  return s;
}

// The first failing setting is returned. The endpoint's placeholders are filled with the running
// version before the address check, so the check sees the final URL.
Result<Updater> Updater::build(const UpdaterSettings& settings, const framework::SemVer& current) {
  Updater u;
  if (settings.endpoint.empty()) return fail("The updater has no endpoint");
  u.transport_ = settings.transport;
  u.stop_ = settings.stop;
  u.endpoint_ = fill_endpoint(settings.endpoint, current.to_string());
  if (auto ok = check_address(u.endpoint_, u.transport_); !ok) return fail(ok.error());
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  u.key_ = *key;
  // Only the passive mode is accepted, and it becomes the single installer argument --passive.
  if (settings.install_mode != "passive")
    return fail(fmt("The updater's install mode {} is not supported", settings.install_mode));
  u.installer_args_ = {"--passive"};
  u.current_ = current;
  return u;
}

Result<std::optional<Release>> Updater::check() const {
  std::string body;
  // The size test subtracts instead of adding, so it cannot wrap: body.size() never exceeds the
  // cap, because every accepted piece fits.
  auto sink = [&](std::span<const std::uint8_t> piece, const HttpHead&) -> Result<void> {
    if (piece.size() > max_release_description - body.size())
      return fail("The update service's answer is too large");
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  HttpLimits limits;
  limits.total_timeout_s = check_timeout_s;
  auto head = http_get(endpoint_, transport_, limits, sink, stop_);
  if (!head) return fail(head.error());
  // 204 means nothing is offered, which is answered like an offer that is not newer.
  if (head->status == 204) return std::optional<Release>();
  if (head->status < 200 || head->status > 299)
    return fail("The update service answered " + status_text(*head));
  auto release = parse_release(body);
  if (!release) return fail(release.error());
  auto offered = framework::SemVer::parse(release->version);
  if (!offered) return fail("The update service's version " + release->version + " is not valid");
  // An equal or older version is no offer: 1.4.0 offered to a running 1.4.0 gives an empty result.
  if (!(*offered > current_)) return std::optional<Release>();
  // Found now, not after the user has downloaded the whole installer.
  if (auto ok = check_address(release->url, transport_); !ok) return fail(ok.error());
  if (auto signature = offer_signature(*release); !signature) return fail(signature.error());
  return std::optional<Release>(std::move(*release));
}

Result<std::vector<std::uint8_t>> Updater::download(const Release& release,
                                                    const ProgressFn& on_piece,
                                                    const std::function<void()>& on_done) const {
  const std::string too_large =
      fmt("The installer is larger than {} MiB", max_installer_bytes >> 20);
  std::vector<std::uint8_t> bytes;
  auto sink = [&](std::span<const std::uint8_t> piece, const HttpHead& head) -> Result<void> {
    // An announced size above the cap fails on the first piece. Without an announced size (an
    // empty optional compares lower than any number), only the running total stops the transfer.
    if (head.content_length > max_installer_bytes ||
        piece.size() > max_installer_bytes - bytes.size())
      return fail(too_large);
    // Reserved once, on the first piece, from the announced size.
    if (bytes.empty() && head.content_length) bytes.reserve(*head.content_length);
    on_piece(piece.size(), head.content_length);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  };
  auto head = http_get(release.url, transport_, HttpLimits{}, sink, stop_);
  if (!head) return fail(head.error());
  if (head->status < 200 || head->status > 299)
    return fail("Download request failed with status: " + status_text(*head));
  // on_done runs only after a 2xx answer, never on an error path.
  on_done();
  return bytes;
}

// Decodes the Base64 signature file, parses it with the configured key and ties its signed version
// to the release. The installer's bytes play no part, so check can run this before any download.
Result<Signature> Updater::offer_signature(const Release& release) const {
  if (release.signature.empty()) return fail("The update has no signature");
  auto file = base64_decode(release.signature);
  if (!file) return fail("The update's signature is not valid Base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto signature = parse_signature(key_, text);
  if (!signature) return fail(signature.error());
  // An older installer's signature must not pass for a newer version.
  if (auto ok = check_signed_version(*signature, release.version); !ok) return fail(ok.error());
  return signature;
}

Result<void> Updater::verify(const Release& release,
                             std::span<const std::uint8_t> installer) const {
  // The signature is derived again from the release rather than taken from check, then the
  // installer's bytes are checked against it.
  auto signature = offer_signature(release);
  if (!signature) return fail(signature.error());
  return verify_data(key_, *signature, installer);
}

Result<void> Updater::install(framework::App& app, const Release& release,
                              std::span<const std::uint8_t> installer) const {
  if (auto ok = verify(release, installer); !ok) return ok;
  // The installer goes into a fresh folder named from installer_folder_prefix, under the file name
  // installer.
  auto path = sys::write_private_program(installer_folder_prefix, installer_name, installer);
  if (!path) return fail("The installer could not be written: " + path.error());
  // Detached so that the installer keeps running after this process exits just below.
  sys::SpawnSpec spec{.program = *path, .args = installer_args_, .detached = true};
  if (auto ok = sys::ChildProcess::spawn(spec); !ok) {
    // Nothing is left behind in the temporary folder.
    (void)sys::remove_file(*path);
    (void)sys::remove_folder(path->parent_path());
    return fail("The installer could not be started: " + ok.error());
  }
  app.exit_now(0);
  std::abort();  // not reached
}

}  // namespace kivo_desktop::update
