#pragma once
// Starting the local AI server and what the `Ai` state holds while it runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sys/process.h"

namespace kivo_desktop::ai {

struct EngineProcess {
  sys::ChildProcess child;
  std::string key;  // 32 lower-case hex digits
  std::filesystem::path exe;
  std::uint16_t port = 0;
};

// How long a start waits for the health answer.
inline constexpr auto start_limit = std::chrono::seconds(180);
inline constexpr auto health_poll_interval = std::chrono::milliseconds(400);
inline constexpr unsigned health_timeout_seconds = 5;
// The server reads its key from here, so it never shows on the command line.
inline constexpr std::string_view api_key_variable = "LLAMA_API_KEY";
// Inherited settings the server would also obey; they never reach it.
inline constexpr std::string_view server_setting_prefix = "LLAMA_ARG_";

// 16 bytes of the system's random source as 32 lower-case hex digits.
Result<std::string> make_key();
// The server's arguments (the program itself not included).
std::vector<std::string> server_arguments(const std::filesystem::path& folder, std::uint16_t port,
                                          std::string_view ngl);
// Starts the server program `exe` of the AI folder and waits until its health check answers
// 200, at most `limit` (checked between polls). A stop request gives up at once: the server
// is killed, which also ends a health request in flight.
Result<EngineProcess> start_local_ai(const std::filesystem::path& folder,
                                     const std::filesystem::path& exe, std::string_view ngl,
                                     std::chrono::milliseconds limit = start_limit,
                                     const std::stop_token& stop = {});

}  // namespace kivo_desktop::ai
