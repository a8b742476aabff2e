// The server records and the launcher's globals. None of them reads or writes anything
// before main: the store and the launcher are made at their first use.
#include "carvell/core/state.hpp"

#include <cstring>
#include <utility>

#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/steam_launcher.hpp"

namespace {
// Atomic, so records made on different threads still get different ids. The first id is 1.
std::atomic<std::uint64_t> g_next_server_id{1};
}

// The counters are reset along with the pointer, so the source is left as a consistent empty image
// rather than a size without bytes.
Image::Image(Image&& other) noexcept
    : icon(std::move(other.icon)),
      icon_bytes(std::exchange(other.icon_bytes, 0)),
      icon_generation(std::exchange(other.icon_generation, 0)),
      decode_requested(std::exchange(other.decode_requested, 0)) {}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        icon = std::move(other.icon);
        icon_bytes = std::exchange(other.icon_bytes, 0);
        icon_generation = std::exchange(other.icon_generation, 0);
        decode_requested = std::exchange(other.decode_requested, 0);
    }
    return *this;
}

// Copies the bytes, so the caller keeps its buffer. Null data or size 0 removes the icon.
void Image::setIcon(const char* data, std::size_t size) {
    if (size == 0 || data == nullptr) size = 0;
    // Identical bytes return early and keep icon_generation, which therefore rises only when the
    // picture really changes.
    const bool unchanged = size == icon_bytes && (size == 0 || (icon && std::memcmp(icon.get(), data, size) == 0));
    if (unchanged) return;
    ++icon_generation;
    if (size == 0) {
        icon.reset();
        icon_bytes = 0;
        return;
    }
    auto copy = std::make_unique<char[]>(size);
    std::memcpy(copy.get(), data, size);
    icon = std::move(copy);
    icon_bytes = size;
}

// Works like setIcon but takes over the buffer instead of copying it. When the bytes are
// unchanged, the passed buffer is freed on return.
void Image::adoptIcon(std::unique_ptr<char[]> bytes, std::size_t size) {
    if (!bytes) size = 0;
    const bool unchanged = size == icon_bytes && (size == 0 || (icon && std::memcmp(icon.get(), bytes.get(), size) == 0));
    if (unchanged) return;
    ++icon_generation;
    icon = size ? std::move(bytes) : nullptr;
    icon_bytes = size;
}

Server::Server() : id(g_next_server_id.fetch_add(1)) {}

bool g_fullscreen = false;
bool g_skip_intro = false;
std::atomic<bool> g_exit{false};

std::vector<Server> g_servers;
// Recursive, so a thread that already holds it can lock it again.
std::recursive_mutex g_servers_mutex;
std::filesystem::path steam_path;
std::filesystem::path game_path;

// Destroyed at program exit, where its destructor waits for the monitor threads.
SteamGameLauncher& launcher() {
    static SteamGameLauncher instance(kCarvellSteamAppId, kCarvellExecutable);
    return instance;
}

ConfigManager& config() {
    static ConfigManager instance(kConfigFileName);
    return instance;
}
