/*
 * Runs the kivo-call driver as a child process in a chosen folder, using a temporary home's
 * environment, and talks to it one JSON line at a time. Each call writes one request line and
 * parses the single answer line that comes back. cmd, raw and second_launch only build different
 * requests on top of call. A raw body travels through a scratch file whose path goes into the
 * request. json_answer and error_answer build the answer shapes the tests compare against, and
 * finish ends the driver's input and returns its exit code.
 */
#pragma once
// The kivo-call driver started in a chosen folder, with the PDFs of a temporary home.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {

// Passed to the driver as --identifier, and also names the folder under the data home where
// lists_dir looks, so the two uses must stay the same string.
inline constexpr char identifier[] = "com.tarvex.kivotest";

// Where the driver keeps its recent and made lists.
inline std::filesystem::path lists_dir(const TempHome& home) {
  return home.data_home() / identifier;
}

class PdfDriver {
 public:
  // Runs `kivo-call [--edition E] -- args...` in folder cwd.
  PdfDriver(const TempHome& home, const std::filesystem::path& cwd, std::vector<std::string> args,
            const std::string& edition = "Kivo Review")
      : child_(argv(cwd, std::move(args), edition), home.env()) {}

  nlohmann::json call(const nlohmann::json& line) {
    child_.write(line.dump() + "\n");
    // When no line arrives within 60 seconds, or the output ends, the result is {"kind": "no
    // answer"} rather than a parse error, so the failing comparison shows that text.
    auto answer = child_.read_line(std::chrono::seconds(60));
    if (!answer) return {{"kind", "no answer"}};
    return nlohmann::json::parse(*answer);
  }
  nlohmann::json cmd(const std::string& name,
                     const nlohmann::json& args = nlohmann::json::object()) {
    return call({{"cmd", name}, {"args", args}});
  }
  // A raw-body call; the body goes through a file beside the driver's temporary home.
  nlohmann::json raw(const std::string& name, const std::string& body,
                     const std::map<std::string, std::string>& headers,
                     const std::filesystem::path& scratch) {
    write_file(scratch, body);
    nlohmann::json h = nlohmann::json::object();
    for (const auto& [k, v] : headers) h[k] = v;
    return call({{"cmd", name}, {"raw_file", scratch.string()}, {"headers", h}});
  }
  nlohmann::json second_launch(std::vector<std::string> args, const std::filesystem::path& cwd) {
    // The launcher path goes in front as the first word of the second launch, so callers pass only
    // the words after it.
    args.insert(args.begin(), "/usr/bin/kivo-review");
    return call({{"second_launch", {{"args", args}, {"cwd", cwd.string()}}}});
  }
  // Closing stdin lets the driver see end of input, and wait then blocks until it exits.
  int finish() {
    child_.close_stdin();
    return child_.wait();
  }

 private:
  static std::vector<std::string> argv(const std::filesystem::path& cwd,
                                       std::vector<std::string> args, const std::string& edition) {
    // env -C starts the driver in cwd without changing the test's own working folder. The "--"
    // separates the driver's own options from args, which are passed on to the program.
    std::vector<std::string> v{"env",          "-C",        cwd.string(),
                               KIVO_CALL_PATH, "--edition", edition,
                               "--identifier", identifier,  "--"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
  Child child_;
};

inline nlohmann::json json_answer(const nlohmann::json& body) {
  return {{"kind", "json"}, {"body", body}};
}
inline nlohmann::json error_answer(const std::string& text) {
  return {{"kind", "error"}, {"body", text}};
}

}  // namespace kivo_test
