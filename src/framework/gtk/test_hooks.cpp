// KIVO_TEST_PROXY (an http proxy on 127.0.0.1 that answers CONNECT)
// carries every load, and KIVO_TEST_CERT (PEM) is trusted for the hosts in
// KIVO_TEST_TLS_HOSTS (comma-separated); KIVO_TEST_OPTIONS holds the driver's options;
// KIVO_TEST_WEB_PROCESS names the folder of the web-process extension.
#include <cstdlib>

#include "framework/gtk/test_hooks.h"
#include "framework/test_options.h"
#include "sys/handles.h"

namespace kivo_desktop::framework::gtk {

void apply_test_hooks(WebKitWebContext* context) {
  const char* proxy = std::getenv("KIVO_TEST_PROXY");
  if (proxy && *proxy) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }
  const char* cert_path = std::getenv("KIVO_TEST_CERT");
  const char* hosts = std::getenv("KIVO_TEST_TLS_HOSTS");
  if (cert_path && hosts) {
    GError* error = nullptr;
    sys::GObjectPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(cert_path, &error));
    sys::GErrorPtr owned(error);
    if (!cert) return;
    gchar** list = g_strsplit(hosts, ",", -1);
    for (gchar** h = list; *h; ++h)
      if (**h) webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), *h);
    g_strfreev(list);
  }
}

std::map<std::string, std::string> test_options_from_environment() {
  const char* text = std::getenv("KIVO_TEST_OPTIONS");
  return text ? parse_test_options(text) : std::map<std::string, std::string>();
}

std::optional<std::filesystem::path> test_web_process_folder() {
  const char* folder = std::getenv("KIVO_TEST_WEB_PROCESS");
  if (!folder) return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace kivo_desktop::framework::gtk
