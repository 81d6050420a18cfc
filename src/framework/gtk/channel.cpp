#include "framework/gtk/channel.h"

#include <libsoup/soup.h>

#include <memory>

#include "framework/gtk/gobject_ptr.h"
#include "framework/text.h"

namespace kivo_desktop::embedded {
extern const std::uint8_t invoke_js[];
extern const std::size_t invoke_js_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::framework::gtk {
namespace {

struct Channel {
  App& app;
  CommandHandler handler;
  std::function<std::string(WebKitWebView*)> label_of;
};

// Sends a reply; every reply names the admitted origin, or the page cannot read it.
void finish(WebKitURISchemeRequest* request, const std::string& origin, CommandReply reply) {
  guint status = 200;
  const char* type = "application/json";
  auto* held = new CommandReply(std::move(reply));
  GBytes* bytes;
  if (held->kind == CommandReply::Kind::raw) {
    type = "application/octet-stream";
    bytes = g_bytes_new_with_free_func(held->bytes.data(), held->bytes.size(),
                                       [](gpointer p) { delete static_cast<CommandReply*>(p); }, held);
  } else {
    if (held->kind == CommandReply::Kind::error) {
      status = 400;
      type = "text/plain; charset=utf-8";
    }
    bytes = g_bytes_new_with_free_func(held->text.data(), held->text.size(),
                                       [](gpointer p) { delete static_cast<CommandReply*>(p); }, held);
  }
  gsize size = g_bytes_get_size(bytes);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.empty() ? "*" : origin.c_str());
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One request while its body is read.
struct Pending {
  Channel* channel;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GOutputStream> body;
  CommandCall call;
  bool json_body = false;
};

void dispatch(std::unique_ptr<Pending> p) {
  auto& call = p->call;
  if (p->json_body) {
    auto* out = G_MEMORY_OUTPUT_STREAM(p->body.get());
    std::string_view text(static_cast<const char*>(g_memory_output_stream_get_data(out)),
                          g_memory_output_stream_get_data_size(out));
    auto args = nlohmann::json::parse(text.empty() ? std::string_view("{}") : text, nullptr, false);
    if (args.is_discarded()) {
      call.answer_error(fmt("invalid args for command `{}`: the body is not JSON", call.name));
      return;
    }
    call.payload = std::move(args);
  } else {
    auto* out = G_MEMORY_OUTPUT_STREAM(p->body.get());
    auto* data = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(out));
    call.payload = Bytes(data, data + g_memory_output_stream_get_data_size(out));
  }
  p->body.reset();
  std::string name = call.name;
  if (!p->channel->handler || !p->channel->handler(std::move(call)))
    call.answer_error(fmt("Command {} not found", name));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (error) {
    GErrorPtr owned(error);
    p->call.answer_error(error->message);
    return;
  }
  dispatch(std::move(p));
}

std::string uri_unescape(const char* text) {
  GCharPtr s(g_uri_unescape_string(text, nullptr));
  return s ? std::string(s.get()) : std::string();
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = uri_unescape(path && *path == '/' ? path + 1 : path ? path : "");

  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  std::string origin = origin_header ? origin_header : "";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = view ? channel->label_of(view) : std::string();

  auto p = std::make_unique<Pending>(Pending{channel, ref(request), nullptr, {}, false});
  auto& call = p->call;
  call.name = name;
  call.app = &channel->app;
  call.caller = {origin, label};
  call.reply = ReplyChannel([app = &channel->app, req = ref(request).release(), origin](CommandReply r) {
    // Replies must be finished on the main loop.
    Task done = [req, origin, r = std::move(r)]() mutable {
      finish(req, origin, std::move(r));
      g_object_unref(req);
    };
    if (app->on_main_thread()) {
      done();
    } else {
      app->post(std::move(done));
    }
  });

  // The sending frame's origin decides, not the main frame's address; a frame without a
  // usable origin (sandboxed, data:, the scheme itself) is refused.
  if (auto refusal = channel->app.context().acl.check(name, origin, label)) {
    call.answer_error(*refusal);
    return;
  }

  if (in) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, in);
    const char *hname, *hvalue;
    while (soup_message_headers_iter_next(&it, &hname, &hvalue)) {
      std::string lower(hname);
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      call.headers.push_back({std::move(lower), hvalue});
    }
    const char* type = soup_message_headers_get_content_type(in, nullptr);
    p->json_body = !type || g_ascii_strcasecmp(type, "application/json") == 0;
  }

  p->body.reset(g_memory_output_stream_new_resizable());
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch(std::move(p));
    return;
  }
  GOutputStream* out = p->body.get();
  g_output_stream_splice_async(out, body,
                               static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, p.release());
  g_object_unref(body);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path && *path ? path : "/";
  if (key == "/") key = "/index.html";
  auto bytes = app->context().assets.get(key);
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* held = new Bytes(std::move(*bytes));
  GBytes* b = g_bytes_new_with_free_func(held->data(), held->size(),
                                         [](gpointer p) { delete static_cast<Bytes*>(p); }, held);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(b));
  auto mime = app->context().assets.mime_type(key).value_or("application/octet-stream");
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(b)), mime.c_str());
  g_bytes_unref(b);
}

}  // namespace

const std::string& invoke_script() {
  static const std::string script(reinterpret_cast<const char*>(embedded::invoke_js), embedded::invoke_js_size);
  return script;
}

void register_schemes(WebKitWebContext* context, App& app, const CommandHandler& handler,
                      std::function<std::string(WebKitWebView*)> label_of) {
  // Lives as long as the program.
  auto* channel = new Channel{app, handler, std::move(label_of)};
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, or every call from an https page is blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, channel, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_web_context_register_uri_scheme(context, asset_scheme, on_asset_request, &app, nullptr);
}

}  // namespace kivo_desktop::framework::gtk
