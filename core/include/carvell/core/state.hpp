#pragma once
// The launcher's run-time state: the server records and the process-wide globals.
//
// Sharing rule between the UI thread and the listing poller:
//  - g_servers and every field of its records are guarded by g_servers_mutex (recursive,
//    so the UI may call helpers that lock it again). The UI
//    thread holds it while it draws or edits records (a whole frame's panels); the poller
//    holds it only to read ip/port of due records and to copy a finished result back,
//    never while a listing is driven over the network, so the UI never waits on I/O.
//  - Each record carries an `id` that is unique for the whole run and moves with the
//    record. The poller follows records by id, so appends (which may move all records)
//    and erases (which shift the ones behind) never confuse it, and an erased record's
//    listener is dropped instead of being attached to its successor.
//  - Icon bytes are replaced by the poller only under the mutex. The UI copies them out
//    under the mutex; the icon worker decodes the copy without it, and the UI thread turns
//    the decoded pixels into a texture that the UI keeps by record id (icon_textures.hpp):
//    the records themselves hold nothing of the GPU, so the core builds without it.
//  - What may run while g_servers_mutex is held: copying fields out of records, moving
//    prepared values into them, and small edits (status, a string, appending or erasing a
//    record). Nothing that can take long or block: no decoding or sanitising of server
//    text, no logging (a paused console blocks the writer), no file writes, no network.
//    Copy what is needed under the lock, release it, then do the slow part; a result is
//    prepared first and only moved in under the lock.
//  - The UI thread's frame keeps to that too: its log lines are held until the unlock
//    (logger::HoldLines), and what a click starts that can block (starting the game,
//    sealing a password) is deferred past it (ui/deferred_work.hpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class Status : int { Offline = 0, Online = 1, Unknown = 2 };

struct Account {
    std::string username;
    std::string password;  // plain in memory; protected in the configuration file
    bool password_loading = false;  // the saved password is still being read from the keyring
};

struct Settings {
    bool laa = false;
    bool hash_warnings = false;
};

// What the player asked to be called for (the entry's "watch" member, see watch.hpp).
struct WatchFlags {
    bool online = false;  // when the server comes online
    bool slot = false;    // when a slot frees on the full server
    bool any() const { return online || slot; }
};

struct Image {
    std::unique_ptr<char[]> icon;  // the encoded image, a copy owned here
    std::size_t icon_bytes = 0;
    // Changes whenever the bytes do (the same icon stored again keeps it), so a decode
    // result can be matched to the bytes it came from and a refused icon stays refused.
    std::uint64_t icon_generation = 0;
    // The generation last handed to the icon decoder: each icon is decoded at most once.
    std::uint64_t decode_requested = 0;

    Image() = default;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    // Replaces the bytes with a copy of [data, data + size); size 0 leaves no icon.
    // Bytes equal to the current ones change nothing.
    void setIcon(const char* data, std::size_t size);
    // The same, taking bytes the caller already copied (so nothing is allocated under the lock).
    void adoptIcon(std::unique_ptr<char[]> bytes, std::size_t size);
};

struct Server {
    std::string name = "Unknown Server";
    std::string desc;
    std::string ip;
    std::string port;
    std::string netver;
    std::string players;
    std::string max_players;
    std::string version;
    Status status = Status::Unknown;
    std::string news;        // the server's news text, bounded like desc
    std::string reason;      // why the last exchange failed; empty after an answer
    int latency_ms = -1;     // round trip of the last answer; -1 before any answer
    std::chrono::steady_clock::time_point updated{};  // when the last result was stored; {} = never
    // When PLAY last went through for this server (UTC); nothing when never.
    std::optional<std::chrono::sys_seconds> last_played;
    // Moves on whenever the player changes ip or port: a result the poller fetched for an
    // earlier address is dropped rather than stored.
    std::uint64_t address_generation = 0;
    Image image;
    WatchFlags watch;
    bool join_on_slot = false;  // press PLAY once when a slot frees; this run only, never saved
    Settings settings;
    Account account;
    std::uint64_t id;  // stable identity for the whole run (see the sharing rule above)

    Server();
    Server(Server&&) noexcept = default;
    Server& operator=(Server&&) noexcept = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
};

class ConfigManager;
class SteamGameLauncher;

extern bool g_fullscreen;
extern bool g_skip_intro;
extern std::vector<Server> g_servers;
extern std::recursive_mutex g_servers_mutex;
extern std::filesystem::path steam_path;
extern std::filesystem::path game_path;
extern std::atomic<bool> g_exit;

// The configuration store ("launcher.config.json" in the working folder) and the game
// launcher. Each is made at its first use, which main makes only once it holds the
// folder's lock: nothing is read before main, and a second launcher never reads a file
// that the first one is still writing.
ConfigManager& config();
SteamGameLauncher& launcher();

// The game's Steam application id and executable name.
inline constexpr int kCarvellSteamAppId = CARVELL_STEAM_APP_ID;
inline constexpr const char* kCarvellExecutable = "Carvell.exe";
