#pragma once
// Launch preparation: the game-folder checks and the game's argument list.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "carvell/core/state.hpp"

inline constexpr const char* kScriptLoaderFile = "wexly_script_loader.asi";
inline constexpr const char* kDinputFile = "dinput8.dll";

// The first message for a game folder missing a required file, or nothing.
std::optional<std::string> check_game_folder(const std::filesystem::path& game_dir);

// Argument elements for the selected record (flag, or flag, space and value).
std::vector<std::string> build_game_args(const Server& server, bool fullscreen, bool skip_intro);

// Why the last PLAY did not reach the game, in words for the window: what went wrong,
// and the file or folder it concerns.
struct LaunchProblem {
    std::string what;
    std::string where;
};
// Set by startup when a required file is missing or Steam could not be started; kept
// until clear_launch_problem or the next startup. UI thread only.
const std::optional<LaunchProblem>& launch_problem();
void clear_launch_problem();
// The problem for a game folder missing a required file, or nothing.
std::optional<LaunchProblem> missing_file_problem(const std::filesystem::path& game_dir);

// PLAY: checks the game folder, builds the arguments from record `selected` (a record
// index; none when out of range) and hands them to the launcher. False when a required
// file is missing (nothing was started).
bool startup(int selected);
