/*
 * Checks the game folder, turns a server's settings into launch arguments and starts the game
 * through the Steam launcher. A failed start leaves a title and a detail in one file-wide slot,
 * which startup() empties first and the interface reads through launch_problem(). Missing files
 * are found before Steam is asked for anything, and a Steam error is read back only after the run.
 */
#include "carvell/core/launch.hpp"

#include <iostream>
#include <mutex>

#include "carvell/core/platform/process.hpp"
#include "carvell/core/steam_launcher.hpp"
#include "carvell/core/utf8.hpp"

namespace {
std::optional<LaunchProblem> g_launch_problem;

// The first required file missing from the folder, with its console message.
struct MissingFile {
    const char* file;
    const char* message;
};
std::optional<MissingFile> first_missing_file(const std::filesystem::path& game_dir) {
    // With an error code exists() does not throw: a folder that cannot be looked at counts as one
    // without the file.
    std::error_code ec;
    if (!std::filesystem::exists(game_dir / kScriptLoaderFile, ec))
        return MissingFile{kScriptLoaderFile, "wexly's script loader does not exist"};
    if (!std::filesystem::exists(game_dir / kDinputFile, ec)) return MissingFile{kDinputFile, "dinput8 missing"};
    return std::nullopt;
}

std::string folder_text(const std::filesystem::path& folder, const char* unset) {
    return folder.empty() ? unset : utf8::from_path(folder);
}

std::optional<LaunchProblem> steam_problem(std::optional<unsigned long> error) {
    if (!error) return std::nullopt;
    return LaunchProblem{"Steam could not start: " + platform::system_error_text(*error),
                         "Steam folder: " + folder_text(steam_path, "not set (Settings)")};
}
}  // namespace

const std::optional<LaunchProblem>& launch_problem() { return g_launch_problem; }
void clear_launch_problem() { g_launch_problem.reset(); }

std::optional<std::string> check_game_folder(const std::filesystem::path& game_dir) {
    if (auto missing = first_missing_file(game_dir)) return missing->message;
    return std::nullopt;
}

std::optional<LaunchProblem> missing_file_problem(const std::filesystem::path& game_dir) {
    auto missing = first_missing_file(game_dir);
    if (!missing) return std::nullopt;
    return LaunchProblem{std::string(missing->file) + " is missing",
                         "from the game folder: " + folder_text(game_dir, "not set (Settings)")};
}

std::vector<std::string> build_game_args(const Server& server, bool fullscreen, bool skip_intro) {
    std::vector<std::string> args;
    args.push_back("--joinServerASAP " + server.ip + ":" + server.port);
    if (fullscreen) args.push_back("--fullscreen");
    if (skip_intro) args.push_back("--skipMoviesASAP");
    if (!server.account.username.empty()) args.push_back("--username " + server.account.username);
    if (!server.account.password.empty()) args.push_back("--password " + server.account.password);
    return args;
}

// False means a required file is missing and nothing was run. After true, launch_problem() must
// still be asked, since a Steam error is reported only there.
bool startup(int selected) {
    g_launch_problem.reset();
    if (auto missing = check_game_folder(game_path)) {
        std::cout << *missing << std::endl;
        g_launch_problem = missing_file_problem(game_path);
        return false;
    }
    std::vector<std::string> args;
    {
        // The lock covers the copy into args and is released before the launcher runs, so other
        // users of the list do not wait for Steam.
        std::lock_guard lock(g_servers_mutex);
        if (selected < 0 || selected >= static_cast<int>(g_servers.size())) {
            // Without a valid selection args stays empty, and the run goes ahead with no server to
            // join.
            std::cout << "no server selected" << std::endl;
        } else {
            args = build_game_args(g_servers[static_cast<std::size_t>(selected)], g_fullscreen, g_skip_intro);
        }
    }
    launcher().run(args);
    g_launch_problem = steam_problem(launcher().lastRunError());
    return true;
}
