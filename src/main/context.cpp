/*
 * Builds the application context from data compiled into the binary. The product configuration and
 * updater endpoint come from build constants. The page, the icons and the permission manifest come
 * from embedded byte arrays. Every allowed command of the manifest then gets an ACL grant for the
 * platform's two https origins in window "main". Test builds add extras last.
 */
#include "main/context.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/build_config.h"
#ifdef KIVO_TEST_HOOKS
#include "main/test_commands.h"
#endif

namespace kivo_desktop::embedded {
extern const std::uint8_t index_html[];
extern const std::size_t index_html_size;
extern const std::uint8_t permissions_json[];
extern const std::size_t permissions_json_size;
extern const std::uint8_t icon_32[], icon_128[], icon_256[];
extern const std::size_t icon_32_size, icon_128_size, icon_256_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::main {
namespace {

template <class T>
T must(Result<T> r) {
  // Aborts rather than returning an error.
  if (!r) std::abort();  // fixed texts of the build: cannot fail
  return std::move(*r);
}

std::vector<framework::Permission> read_permissions() {
  std::string_view text(reinterpret_cast<const char*>(embedded::permissions_json),
                        embedded::permissions_json_size);
  // A malformed manifest or a missing key throws from parse or at(), and nothing here catches it.
  auto doc = nlohmann::json::parse(text);
  std::vector<framework::Permission> out;
  for (const auto& p : doc.at("permissions")) {
    out.push_back({p.at("identifier").get<std::string>(),
                   p.at("commands").at("allow").get<std::vector<std::string>>(),
                   p.at("commands").at("deny").get<std::vector<std::string>>()});
  }
  return out;
}

}  // namespace

framework::AppContext generated_context() {
  framework::AppContext ctx;
  auto& c = ctx.config;
  c.product_name = build::product_name;
  c.identifier = build::identifier;
  // The doubled-brace placeholders stay literal in the URL.
  c.updater = {std::string(build::platform_origin) + "/api/desktop/update/{{target}}-" +
                   build::edition_word + "/{{arch}}/{{current_version}}",
               build::updater_pubkey, "passive"};

  ctx.assets.add("/index.html",
                 std::vector<std::uint8_t>(embedded::index_html,
                                           embedded::index_html + embedded::index_html_size));

  framework::Icon icon;
  using Image = std::pair<const std::uint8_t*, std::size_t>;
  // Icons go in as 32, 128, then 256, each copied into its own byte vector.
  for (auto [data, size] : {Image{embedded::icon_32, embedded::icon_32_size},
                            Image{embedded::icon_128, embedded::icon_128_size},
                            Image{embedded::icon_256, embedded::icon_256_size}})
    icon.pngs.emplace_back(data, data + size);
  ctx.default_icon = std::move(icon);

  ctx.package = {must(framework::SemVer::parse(build::version)), "Kivo \u00b7 Tarvex"};

  ctx.permissions = read_permissions();

  // The one capability grants every allow permission of the manifest to the platform's
  // pages in window main.
  const std::string host = build::platform_host;
  for (const auto& p : ctx.permissions) {
    for (const auto& cmd : p.allow) {
      // Two patterns per command, the bare host and its www form, both https only.
      for (const std::string& pattern : {"https://" + host + "/*", "https://www." + host + "/*"})
        ctx.acl.allow(cmd, {must(framework::UrlPattern::parse(pattern)), {"main"}});
    }
  }
#ifdef KIVO_TEST_HOOKS
  add_test_extras(ctx);
#endif
  return ctx;
}

}  // namespace kivo_desktop::main
