#pragma once
// The AI folder's layout and where it lies, shared by the local AI and its pack download.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo_desktop::framework {
class App;
}  // namespace kivo_desktop::framework

namespace kivo_desktop::ai {

// The three editions, in the order an incomplete own AI folder falls back to theirs.
inline constexpr std::array<std::string_view, 3> edition_identifiers = {
    "com.tarvex.kivopdf", "com.tarvex.kivovimra", "com.tarvex.kivoreview"};

// Entries of an AI folder.
inline constexpr std::string_view model_file = "model.gguf";
inline constexpr std::string_view mmproj_file = "mmproj.gguf";
inline constexpr std::string_view engine_marker_file = "engine.ok";
inline constexpr std::string_view paused_marker_file = "paused";
inline constexpr std::string_view engine_exe_name = "llama-server";

// `ai` in the local application-data folder of the identifier; none when there is no such
// folder. It need not exist.
std::optional<std::filesystem::path> own_ai_folder(const framework::App& app);
// The own AI folder when complete, else the first complete one of the editions, else the
// own folder; none when the own folder is none.
std::optional<std::filesystem::path> ai_folder(const framework::App& app);
// Where the folder's server program is expected: in the engine folder that `engine.ok`
// names when it holds one, else directly in the folder.
std::filesystem::path engine_exe_path(const std::filesystem::path& folder);
// The server program and the model are both files.
bool ai_installed(const std::filesystem::path& folder);

// A path names an existing entry that is not a folder (links followed).
bool is_file(const std::filesystem::path& path);

}  // namespace kivo_desktop::ai
