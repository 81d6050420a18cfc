#pragma once
// The blocking bodies of the task commands.
#include <chrono>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "framework/app.h"
#include "framework/command.h"

namespace kivo_desktop::ai {

// Largest chat request a page may send (24 MiB).
inline constexpr std::size_t max_chat_request = 25'165'824;
// How long a chat exchange may wait for each receive.
inline constexpr unsigned chat_timeout_seconds = 900;
// The start limit: 180 seconds unless a test shortened it.
std::chrono::milliseconds start_limit_of(const framework::App& app);

// Relays one chat request to the local AI server, starting it when needed.
Result<framework::Bytes> ask_local_ai(framework::App& app, std::span<const std::uint8_t> request);
// Lets the user pick an AI folder and copies its plain files into the own AI folder.
Result<void> import_ai_folder(framework::App& app, const std::filesystem::path& own_folder);

}  // namespace kivo_desktop::ai
