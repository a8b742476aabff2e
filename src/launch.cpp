/*
 * Starts the game for the selected server: it checks that the game folder holds the required
 * files, turns the selected record and the global options into arguments, and hands them to the
 * launcher.
 */
#include "launch.hpp"

#include <iostream>
#include <mutex>

#include "utils/platform.hpp"

std::optional<std::string> check_game_folder(const std::filesystem::path& game_dir) {
    // With the error_code overload, a path that cannot be queried counts as missing instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::exists(game_dir / kScriptLoaderFile, ec)) return "wexly's script loader does not exist";
    if (!std::filesystem::exists(game_dir / kDinputFile, ec)) return "dinput8 missing";
    return std::nullopt;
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

bool startup() {
    if (auto missing = check_game_folder(game_path)) {
        std::cout << *missing << std::endl;
        return false;
    }
    std::vector<std::string> args;
    {
        // Held only while the record is read; args holds copies, so the launcher runs without the
        // lock.
        std::lock_guard lock(g_servers_mutex);
        const int index = g_selected_server_index;
        // Out of range on either side leaves args empty, and the game still starts.
        if (index < 0 || index >= static_cast<int>(g_servers.size())) {
            std::cout << "no server selected" << std::endl;
        } else {
            args = build_game_args(g_servers[static_cast<std::size_t>(index)], g_fullscreen, g_skip_intro);
        }
    }
    launcher.run(args);
    return true;
}
