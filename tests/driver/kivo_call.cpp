// kivo-call: runs page command calls through the program's dispatcher on the headless
// back end. Reads one JSON call per line on standard input, prints one JSON answer per line.
//
//   kivo-call [--edition NAME] [--identifier ID] [--OPTION VALUE]... [-- PROGRAM ARGS...]
//
//   {"cmd": NAME, "args": OBJECT}
//   {"cmd": NAME, "raw_file": PATH, "headers": {NAME: VALUE}, "out": PATH}
//   {"second_launch": {"args": [...], "cwd": PATH}}
//     -> {"kind": "done", "scripts": [...]}: the scripts that window main evaluated meanwhile
//   {"wait_ms": N}
//   {"seen": true}             -> {"kind":"seen","title":T,"titles":[...],"dialogs":[...]}: the
//                                 title of window main (null without it), every title it was
//                                 given, and each box shown ({"kind","title","text"}), in order
//   {"close_box": "accept"|"decline"}  answers the question box held open by --answer hold
//
// The main loop turns only while a line is handled (a call, wait_ms, seen): work a task posts
// to it, such as window titles, waits for the next line. The end of input ends the program as
// the end of the event loop does: the exit event, then every task is told to stop and waited for.
//
// Options of the self-update (the product has none of them):
//   --update-endpoint TEMPLATE  the endpoint with {{target}}, {{arch}}, {{current_version}};
//                               http to 127.0.0.1 is accepted for it and its installer address
//   --update-pubkey BASE64      the updater's public key (Base64 of a minisign public-key file)
//   --update-wait-ms N          the start-up check's wait instead of 8 seconds
//   --update-end-wait-ms N      each update task waits this long after its last step
//   --answer accept|decline|hold  how question boxes are answered
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>

#include "framework/backend.h"
#include "framework/headless/headless.h"
#include "main/app_main.h"
#include "sys/memory.h"

using namespace kivo_desktop;
using nlohmann::json;
using ojson = nlohmann::ordered_json;  // answers keep "kind" first

namespace {

void print(const ojson& j) {
  std::cout << j.dump(-1, ' ', false, ojson::error_handler_t::replace) << '\n' << std::flush;
}

std::string sha256_hex(const framework::Bytes& b) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 0xF]);
  }
  return out;
}

struct Slot {
  std::mutex m;
  std::optional<framework::CommandReply> reply;
};

ojson reply_line(framework::CommandReply r, const json& request) {
  using Kind = framework::CommandReply::Kind;
  switch (r.kind) {
    case Kind::json: {
      auto body = ojson::parse(r.text, nullptr, false);
      if (body.is_discarded()) return {{"kind", "bad_json"}, {"text", r.text}};
      return {{"kind", "json"}, {"body", body}};
    }
    case Kind::raw: {
      if (request.contains("out")) {
        std::ofstream out(request["out"].get<std::string>(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(r.bytes.data()),
                  static_cast<std::streamsize>(r.bytes.size()));
      }
      return {{"kind", "raw"}, {"len", r.bytes.size()}, {"sha256", sha256_hex(r.bytes)}};
    }
    case Kind::error: return {{"kind", "error"}, {"body", r.text}};
  }
  return {};
}

ojson run_call(framework::HeadlessApp& app, const json& line) {
  framework::CommandCall call;
  call.name = line.at("cmd").get<std::string>();
  if (line.contains("raw_file")) {
    std::ifstream in(line["raw_file"].get<std::string>(), std::ios::binary | std::ios::ate);
    framework::Bytes body(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    if (!in ||
        !in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size())))
      return {{"kind", "driver_error"}, {"body", "cannot read raw_file"}};
    call.payload = std::move(body);
  } else {
    call.payload = nlohmann::json::parse(line.value("args", json::object()).dump());
  }
  if (line.contains("headers")) {
    for (const auto& [k, v] : line["headers"].items()) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers.push_back({name, v.get<std::string>()});
    }
  }
  auto slot = std::make_shared<Slot>();
  call.reply = framework::ReplyChannel([slot, &app](framework::CommandReply r) {
    {
      std::lock_guard lock(slot->m);
      slot->reply = std::move(r);
    }
    // A task answers from the pool: wake the loop that waits for it.
    app.post([] {});
  });
  call.caller = {"kivo-call:", "main"};
  if (!app.dispatch(std::move(call))) return {{"kind", "unhandled"}};
  auto answered = [&] {
    std::lock_guard lock(slot->m);
    return slot->reply.has_value();
  };
  app.pump_until(answered, std::chrono::hours(24));
  std::lock_guard lock(slot->m);
  return reply_line(std::move(*slot->reply), line);
}

ojson seen_line(framework::HeadlessApp& app) {
  app.pump_for(std::chrono::milliseconds(0));
  ojson out = {{"kind", "seen"},
               {"title", nullptr},
               {"titles", ojson::array()},
               {"dialogs", ojson::array()}};
  if (auto* w = static_cast<framework::HeadlessWindow*>(app.window("main"))) {
    out["title"] = w->title();
    out["titles"] = w->titles();
  }
  for (const auto& d : app.headless_dialogs().shown())
    out["dialogs"].push_back({{"kind", d.kind}, {"title", d.title}, {"text", d.text}});
  return out;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception ends the driver loudly, as tests want
int main(int argc, char** argv) {
  sys::keep_piece_buffers();
  std::optional<std::string> edition, identifier;
  std::map<std::string, std::string> options;
  std::vector<std::string> program_args{argv[0]};
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (!a.starts_with("--") || i + 1 >= argc) {
      std::cerr << "kivo-call: bad option " << a << "\n";
      return 2;
    }
    std::string value = argv[++i];
    if (a == "--edition")
      edition = value;
    else if (a == "--identifier")
      identifier = value;
    else
      options[a.substr(2)] = value;
  }
  for (; i < argc; ++i) program_args.emplace_back(argv[i]);

  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  auto builder = main::make_builder(program_args, cwd);
  builder.test_options = options;
  auto ctx = main::build_context();
  if (edition) ctx.config.product_name = edition->empty() ? std::nullopt : std::optional(*edition);
  if (identifier) ctx.config.identifier = *identifier;
  auto built = framework::build_app(std::move(builder), std::move(ctx), argc, argv);
  if (!built) {
    std::cerr << "kivo-call: " << built.error() << "\n";
    return 1;
  }
  auto& app = static_cast<framework::HeadlessApp&>(**built);
  app.set_exit_handler(main::exit_handler);
  if (auto r = app.start(); !r) {
    std::cerr << "kivo-call: setup failed: " << r.error() << "\n";
    return 1;
  }

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
      print({{"kind", "driver_error"}, {"body", "not a JSON object"}});
      continue;
    }
    if (line.contains("wait_ms")) {
      app.pump_for(std::chrono::milliseconds(line["wait_ms"].get<long>()));
    } else if (line.contains("second_launch")) {
      const auto& s = line["second_launch"];
      auto scripts = [&] {
        auto* w = static_cast<framework::HeadlessWindow*>(app.window("main"));
        return w ? w->scripts() : std::vector<std::string>{};
      };
      auto before = scripts().size();
      app.second_launch(s.value("args", std::vector<std::string>{}), s.value("cwd", std::string{}));
      app.pump_for(std::chrono::milliseconds(0));
      auto after = scripts();
      after.erase(after.begin(), after.begin() + static_cast<long>(std::min(before, after.size())));
      print({{"kind", "done"}, {"scripts", after}});
    } else if (line.contains("seen")) {
      print(seen_line(app));
    } else if (line.contains("close_box") && line["close_box"].is_string()) {
      app.headless_dialogs().close_held_box(line["close_box"] == "accept");
      print({{"kind", "done"}});
    } else if (line.contains("cmd") && line["cmd"].is_string()) {
      print(run_call(app, line));
    } else {
      print({{"kind", "driver_error"}, {"body", "unknown line"}});
    }
  }
  // The end of input ends the event loop; the program then ends as the real one does.
  app.report_exit();
  app.end();
  return 0;
}
