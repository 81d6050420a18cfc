/*
 * Connects WebKit to the program through two custom URI schemes: one carries command calls, the
 * other serves built-in assets. A command request goes through take_request, then admit (the ACL
 * check), then header copying, then an asynchronous body read in steps. dispatch_read then parses
 * JSON or keeps the raw bytes and hands the call to the handler. The reply channel's sink gets
 * finish onto the main loop, where the response is built with an Access-Control-Allow-Origin
 * header. One Pending carries each request through its reads, owned by whichever callback
 * currently holds it.
 */
#include "framework/gtk/channel.h"

#include <libsoup/soup.h>

#include <memory>

#include "base/text.h"
#include "sys/encoding.h"
#include "sys/handles.h"

namespace kivo_desktop::embedded {
extern const std::uint8_t invoke_js[];
extern const std::size_t invoke_js_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::framework::gtk {
namespace {

// Made once in register_schemes and shared by every command request.
struct Channel {
  App& app;
  CommandHandler handler;
  std::function<SendingView(WebKitWebView*)> describe;
};

// Sends a reply; every reply names the admitted origin, or the page cannot read it.
void finish(WebKitURISchemeRequest* request, const std::string& origin, CommandReply reply) {
  // Raw replies are 200 application/octet-stream, JSON replies 200 application/json, and errors
  // 400 plain text.
  guint status = 200;
  const char* type = "application/json";
  // The reply is moved to the heap so that the GBytes can point into its buffer without a copy;
  // the free function deletes the whole CommandReply when the bytes are released.
  auto* held = new CommandReply(std::move(reply));
  sys::GBytesPtr bytes;
  if (held->kind == CommandReply::Kind::raw) {
    type = "application/octet-stream";
    bytes.reset(g_bytes_new_with_free_func(
        held->bytes.data(), held->bytes.size(),
        [](gpointer p) noexcept { delete static_cast<CommandReply*>(p); }, held));
  } else {
    if (held->kind == CommandReply::Kind::error) {
      status = 400;
      type = "text/plain; charset=utf-8";
    }
    bytes.reset(g_bytes_new_with_free_func(
        held->text.data(), held->text.size(),
        [](gpointer p) noexcept { delete static_cast<CommandReply*>(p); }, held));
  }
  gsize size = g_bytes_get_size(bytes.get());
  sys::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  sys::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A request without an Origin header gives "*".
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin.empty() ? "*" : origin.c_str());
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One request while its body is read.
struct Pending {
  Channel* channel;
  sys::GObjectPtr<WebKitURISchemeRequest> request;
  sys::GObjectPtr<GInputStream> stream;
  Bytes body;
  // The number of bytes actually read; body may be larger while a read is outstanding.
  std::size_t filled = 0;
  CommandCall call;
  bool json_body = false;
};

// Bodies are read in large steps: pieces of 32 MiB would take thousands of turns of the
// main loop at the stream's usual 8 KiB.
constexpr std::size_t body_step = 1 << 20;

void dispatch_read(std::unique_ptr<Pending> p) {
  auto& call = p->call;
  // Trims the buffer from its read-ahead size down to the bytes actually read.
  p->body.resize(p->filled);
  if (p->json_body) {
    std::string_view text(reinterpret_cast<const char*>(p->body.data()), p->body.size());
    // On bad JSON, take_json_args has already answered with the error; returning frees the
    // Pending.
    if (!take_json_args(call, text)) return;
  } else {
    call.payload = std::move(p->body);
  }
  dispatch(p->channel->handler, std::move(call));
}

void read_body(std::unique_ptr<Pending> p);

void take_body_read(GObject* source, GAsyncResult* result, std::unique_ptr<Pending> p) {
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    sys::GErrorPtr owned(error);
    p->call.answer_error(error ? error->message : "the request body could not be read");
    return;
  }
  // A read of zero bytes marks the end of the stream.
  if (n == 0) {
    dispatch_read(std::move(p));
    return;
  }
  p->filled += static_cast<std::size_t>(n);
  read_body(std::move(p));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // Ownership is taken back here, so the Pending is freed unless the next step passes it on.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  guarded("reading a command's body", [&] { take_body_read(source, result, std::move(p)); });
}

void read_body(std::unique_ptr<Pending> p) {
  // Example: Content-Length 100 reserves at least 101 bytes. If the capacity is exactly 101, the
  // first read may take up to 101 bytes. After 100 bytes, want is capped to 101 again, leaving one
  // spare byte, so the stream can report its end without the buffer growing.
  std::size_t want = p->filled + body_step;
  // Stay within the room reserved for a body of known size.
  if (p->body.capacity() > p->filled && p->body.capacity() < want) want = p->body.capacity();
  if (p->body.size() < want) p->body.resize(want);
  GInputStream* stream = p->stream.get();
  std::uint8_t* at = p->body.data() + p->filled;
  std::size_t room = p->body.size() - p->filled;
  // Ownership passes to on_body_read through the raw pointer.
  g_input_stream_read_async(stream, at, room, G_PRIORITY_DEFAULT, nullptr, on_body_read,
                            p.release());
}

void take_request(WebKitURISchemeRequest* request, Channel* channel) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The leading slash is dropped and percent escapes are decoded, so "/do%20x" names command "do
  // x"; a missing path gives an empty name.
  std::string name = command_name(path && *path == '/' ? path + 1 : path ? path : "");

  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  std::string origin = origin_header ? origin_header : "";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Without a view, the sender has no label and no top-level address to check against the grants.
  SendingView sender = view ? channel->describe(view) : SendingView{};

  auto p =
      std::make_unique<Pending>(Pending{channel, sys::ref(request), nullptr, {}, 0, {}, false});
  auto& call = p->call;
  call.name = name;
  call.app = &channel->app;
  call.caller = {origin, sender.label};
  call.carrier = Carrier::scheme;
  // The sink runs once and hands the request to the task; its last reference goes on the main loop.
  auto held = std::make_shared<sys::GObjectPtr<WebKitURISchemeRequest>>(sys::ref(request));
  call.reply = ReplyChannel([app = &channel->app, held, origin](CommandReply r) {
    // Replies must be finished on the main loop.
    Task done = [req = std::move(*held), origin, r = std::move(r)]() mutable {
      finish(req.get(), origin, std::move(r));
    };
    // On the main thread, for example when admit refuses the call inside take_request, the reply
    // is finished at once.
    if (app->on_main_thread()) {
      done();
    } else {
      app->post(std::move(done));
    }
  });

  // WebKit names the sending frame's origin; a frame without a usable origin (sandboxed,
  // data:, the scheme itself) is refused.
  if (!admit(channel->app, call, sender)) return;

  // Reached only for admitted calls; a refused call was already answered, and p is freed together
  // with its request reference.
  if (in) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, in);
    const char *hname, *hvalue;
    while (soup_message_headers_iter_next(&it, &hname, &hvalue)) {
      // Names are lowered so that they follow the Header rule and match in CommandCall::header.
      call.headers.push_back({sys::ascii_lower(hname), hvalue});
    }
    const char* type = soup_message_headers_get_content_type(in, nullptr);
    // No Content-Type, or application/json in any letter case, means JSON arguments; anything else
    // is a raw body. Without headers at all, json_body stays false.
    p->json_body = !type || g_ascii_strcasecmp(type, "application/json") == 0;
  }

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // Without a body stream, a JSON call gets an empty object as its arguments and a raw call gets
  // an empty byte body.
  if (!body) {
    dispatch_read(std::move(p));
    return;
  }
  p->stream.reset(body);
  if (in) {
    // Room for the whole body at once when its size is known.
    goffset length = soup_message_headers_get_content_length(in);
    // Only lengths up to 64 MiB are reserved; larger or unknown lengths grow step by step. The
    // extra byte is explained in read_body.
    if (length > 0 && static_cast<std::uint64_t>(length) <= (std::uint64_t{64} << 20))
      p->body.reserve(static_cast<std::size_t>(length) + 1);
  }
  read_body(std::move(p));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  guarded("a command call", [&] { take_request(request, static_cast<Channel*>(data)); });
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path && *path ? path : "/";
  // Both "/" and an empty path serve /index.html.
  if (key == "/") key = "/index.html";
  auto bytes = app->context().assets.get(key);
  if (!bytes) {
    sys::GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, e.get());
    return;
  }
  // The asset bytes move to the heap and are deleted by the free function once the stream releases
  // them.
  auto* held = new Bytes(std::move(*bytes));
  sys::GBytesPtr b(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) noexcept { delete static_cast<Bytes*>(p); },
      held));
  sys::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(b.get()));
  auto mime = app->context().assets.mime_type(key).value_or("application/octet-stream");
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(g_bytes_get_size(b.get())), mime.c_str());
}

}  // namespace

const std::string& invoke_function() {
  // Built on first use from the embedded bytes and kept for the rest of the run.
  static const std::string script(reinterpret_cast<const char*>(embedded::invoke_js),
                                  embedded::invoke_js_size);
  return script;
}

bool admit(const App& app, CommandCall& call, const SendingView& sender) {
  // The calling frame's origin and the view's top-level document must both be granted.
  auto refusal =
      app.context().acl.check(call.name, call.caller.origin, sender.top_level, sender.label);
  // The refusal is answered here, so callers only need to return.
  if (refusal) call.answer_error(*refusal);
  return !refusal;
}

bool take_json_args(CommandCall& call, std::string_view text) {
  // An empty body counts as an empty object. Parsing runs without exceptions and marks bad input
  // as discarded.
  auto args = nlohmann::json::parse(text.empty() ? std::string_view("{}") : text, nullptr, false);
  if (args.is_discarded()) {
    call.answer_error(fmt("invalid args for command `{}`: the body is not JSON", call.name));
    return false;
  }
  call.payload = std::move(args);
  return true;
}

void dispatch(const CommandHandler& handler, CommandCall call) {
  // The name is copied first, because an accepting handler takes the call by move.
  std::string name = call.name;
  // A handler takes the call only when it answers true; otherwise the call is still whole here.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  if (!handler || !handler(std::move(call))) call.answer_error(fmt("Command {} not found", name));
}

std::string command_name(const char* encoded) {
  // A string that cannot be decoded gives null and so an empty command name.
  sys::GCharPtr s(g_uri_unescape_string(encoded, nullptr));
  return s ? std::string(s.get()) : std::string();
}

void register_schemes(WebKitWebContext* context, App& app, const CommandHandler& handler,
                      std::function<SendingView(WebKitWebView*)> describe) {
  // Lives as long as the program.
  auto* channel = new Channel{app, handler, std::move(describe)};
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, or every call from an https page is blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  // CORS is enabled so that pages on other origins can read the replies, given the origin header
  // that finish adds.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, channel, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  // The app is the user data here; asset requests read from its context's asset table.
  webkit_web_context_register_uri_scheme(context, asset_scheme, on_asset_request, &app, nullptr);
}

}  // namespace kivo_desktop::framework::gtk
