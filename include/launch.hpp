#pragma once
// Launch preparation: the game-folder checks and the game's argument list.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state.hpp"

inline constexpr const char* kScriptLoaderFile = "wexly_script_loader.asi";
inline constexpr const char* kDinputFile = "dinput8.dll";

// The first message for a game folder missing a required file, or nothing.
std::optional<std::string> check_game_folder(const std::filesystem::path& game_dir);

// Argument elements for the selected record (flag, or flag, space and value).
std::vector<std::string> build_game_args(const Server& server, bool fullscreen, bool skip_intro);

// PLAY: checks the game folder, builds the arguments from the selection and hands them
// to the launcher. False when a required file is missing (nothing was started).
bool startup();
