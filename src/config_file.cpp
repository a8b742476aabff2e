/*
 * Moves settings between the ConfigManager document and the launcher's global state.
 * read_config_into_state() fills the globals at startup, replacing mistyped settings by defaults
 * with a warning and skipping server entries it cannot use. The store functions find a server by
 * ip and port and change its entry in memory. write_config_at_exit() puts the document on disk,
 * and only if it is valid, so edits made during a run depend on that last call.
 */
#include "config_file.hpp"

#include <optional>
#include <utility>

#include "logger.hpp"
#include "state.hpp"
#include "utils/password.hpp"
#include "utils/platform.hpp"

namespace {

// A string member of an entry: the default when missing, nothing when mistyped.
std::optional<std::string> string_member(const json& object, const char* key, const char* fallback) {
    auto it = object.find(key);
    if (it == object.end()) return std::string(fallback);
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool read_required_bool(ConfigManager& config, const char* path) {
    json value = config.get(path);
    // get() gives null for a missing key, so this one type test covers both missing and mistyped
    // values.
    if (value.is_boolean()) return value.get<bool>();
    logger::warn("Config key \"{}\" is missing or not a boolean; using false", path);
    return false;
}

std::string read_required_string(ConfigManager& config, const char* path) {
    json value = config.get(path);
    if (value.is_string()) return value.get<std::string>();
    logger::warn("Config key \"{}\" is missing or not a string; using an empty value", path);
    return {};
}

std::filesystem::path utf8_path(const std::string& text) {
    // Going through u8string makes the bytes count as UTF-8; a path built from a plain string on
    // Windows would read them in the system's code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The plain password of a stored value. A plain value is rewritten in protected form,
// so the file never keeps a password in clear past the next exit.
std::string take_password(ConfigManager& config, std::size_t entry, const std::string& ip,
                          const std::string& port, const std::string& stored) {
    if (stored.empty()) return {};
    if (password::isProtected(stored)) {
        auto plain = password::unprotect(stored);
        if (plain) return *plain;
        logger::warn("The saved password for {}:{} cannot be read on this account or machine; enter it again",
                     ip, port);
        // The stored value is left in the config as it is; only this run starts without the
        // password.
        return {};
    }
    if (auto sealed = password::protect(stored)) {
        // A failure here costs only the rewrite: the server still loads with its password.
        try {
            // The entry number is the position in the config's array, not in g_servers. The two
            // differ once an entry is skipped: if entry 0 is refused, entry 1 becomes
            // g_servers[0].
            config.set("servers/" + std::to_string(entry) + "/account/password", *sealed);
        } catch (const std::exception&) {
        }
    }
    return stored;
}

// Builds a record from one entry, or explains why the entry is skipped.
std::optional<Server> server_from_entry(ConfigManager& config, std::size_t index, const json& entry,
                                        std::string& why) {
    if (!entry.is_object()) {
        why = "it is not an object";
        return std::nullopt;
    }
    // Missing members take defaults, so an empty object is a usable entry with the default
    // address, and a second empty object is then a duplicate.
    auto name = string_member(entry, "name", kDefaultServerName);
    auto ip = string_member(entry, "ip", kDefaultServerIp);
    auto port = string_member(entry, "port", kDefaultServerPort);
    if (!name || !ip || !port) {
        why = "its name, ip or port is not a string";
        return std::nullopt;
    }
    Server server;
    server.name = std::move(*name);
    server.ip = std::move(*ip);
    server.port = std::move(*port);
    server.players = server.max_players = server.version = server.netver = "?";
    // The account may be absent, but a mistyped one rejects the whole entry.
    auto account = entry.find("account");
    if (account != entry.end()) {
        if (!account->is_object()) {
            why = "its account is not an object";
            return std::nullopt;
        }
        auto username = string_member(*account, "username", "");
        auto stored = string_member(*account, "password", "");
        if (!username || !stored) {
            why = "its username or password is not a string";
            return std::nullopt;
        }
        server.account.username = std::move(*username);
        // This comes after all the type checks because it may rewrite the config; a refused entry
        // is left untouched.
        server.account.password = take_password(config, index, server.ip, server.port, *stored);
    }
    return server;
}

// Without a configured Steam folder, use the one Steam itself records.
void use_detected_steam_dir() {
    auto detected = platform::detect_steam_dir();
    if (detected.empty()) {
        logger::warn("No Steam folder is configured and none was found where Steam records it");
        return;
    }
    // Only the global changes; the detected folder is not written to the config here.
    steam_path = detected;
    logger::debug("Using the Steam folder {} recorded by Steam", detected.string());
}

// Compares ip and port as text and ignores the name, so two differently named entries with one
// address are duplicates.
bool already_loaded(const Server& server) {
    for (const auto& other : g_servers)
        if (other.ip == server.ip && other.port == server.port) return true;
    return false;
}

void load_servers(ConfigManager& config) {
    // This is a copy, so the password rewrites made while loading do not disturb the loop.
    json servers = config.get("servers");
    if (!servers.is_array() || servers.empty()) return;
    logger::debug("Loading servers from config...");
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::string why;
        auto server = server_from_entry(config, i, servers[i], why);
        if (!server) {
            logger::err("Skipping server entry {} in config: {}", i, why);
            continue;
        }
        if (already_loaded(*server)) {
            logger::err("Duplicate servers in config. This will hammer the server! Skipping {}:{}", server->ip,
                        server->port);
            continue;
        }
        logger::debug("Added server {}:{} from config", server->ip, server->port);
        // The list and the selected index change under one lock, so code holding the mutex sees
        // them in step. The last server loaded ends up selected: after three, the index is 2.
        std::lock_guard lock(g_servers_mutex);
        g_servers.push_back(std::move(*server));
        g_selected_server_index = static_cast<int>(g_servers.size()) - 1;
    }
}

// Looks the entry up afresh at each call, since positions in g_servers and in the config can
// differ. For entry 2 and "username" the path is "servers/2/account/username", and set() creates
// the account if it is absent. Gives false when no entry matches or set() throws.
bool store_account_field(ConfigManager& config, const std::string& ip, const std::string& port, const char* field,
                         const std::string& value) {
    int index = find_server_index_by_ip(config, ip, port);
    if (index == -1) return false;
    try {
        config.set("servers/" + std::to_string(index) + "/account/" + field, value);
        return true;
    } catch (const std::exception& e) {
        logger::err("Could not store the {} of {}:{} in the config: {}", field, ip, port, e.what());
        return false;
    }
}

}  // namespace

// Fills in the same defaults as loading does, so an entry without a port is found under the
// default port. Returns the first match, or -1; entries with a mistyped ip or port do not match.
int find_server_index_by_ip(ConfigManager& config, const std::string& ip, const std::string& port) {
    json servers = config.get("servers");
    if (!servers.is_array()) return -1;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const json& entry = servers[i];
        if (!entry.is_object()) continue;
        auto entry_ip = string_member(entry, "ip", kDefaultServerIp);
        auto entry_port = string_member(entry, "port", kDefaultServerPort);
        if (entry_ip && entry_port && *entry_ip == ip && *entry_port == port) return static_cast<int>(i);
    }
    return -1;
}

// Holds every key that read_config_into_state() asks for, so a first run raises no warnings about
// missing ones.
json default_config_document() {
    return json{{"version", kConfigVersion},
                {"settings", {{"fullscreen", false}, {"skip_intro", false}}},
                {"directories", {{"steam", {{"path", ""}}}, {"game", {{"path", ""}}}}},
                {"servers", json::array()}};
}

void read_config_into_state(ConfigManager& config) {
    // Only a missing file is replaced by defaults. An unreadable one stays invalid, which keeps
    // write_config_at_exit() from overwriting it.
    if (!config.is_valid()) {
        if (config.file_missing()) {
            config.reset(default_config_document());
        } else {
            logger::warn("launcher.config.json could not be read; changes made in this run will not be saved");
        }
    }
    if (config.is_valid()) {
        json version = config.get("version");
        if (!version.is_string())
            logger::warn("Config key \"{}\" is missing or not a string; using an empty value", "version");
        else if (version.get<std::string>() != kConfigVersion)
            logger::warn("Config version is outdated ({}) consider updating to ({})", version.get<std::string>(),
                         kConfigVersion);
    }
    // Testing validity first avoids one more warning per key after the unreadable file has been
    // reported.
    g_fullscreen = config.is_valid() ? read_required_bool(config, "settings/fullscreen") : false;
    g_skip_intro = config.is_valid() ? read_required_bool(config, "settings/skip_intro") : false;
    // Still true after reset(), which does not clear it.
    const bool started_from_defaults = config.file_missing();
    const bool steam_key_present = config.get("directories/steam/path").is_string();
    steam_path = config.is_valid() ? utf8_path(read_required_string(config, "directories/steam/path")) : "";
    // Must follow the assignment above, which would otherwise overwrite the detected folder. An
    // empty path in an existing file counts as present and is kept, while the same empty path from
    // fresh defaults starts the detection.
    if (!steam_key_present || started_from_defaults) use_detected_steam_dir();
    game_path = config.is_valid() ? utf8_path(read_required_string(config, "directories/game/path")) : "";
    // Also reached with an invalid config, where the document is an empty object and no servers
    // are found.
    load_servers(config);
}

void write_config_at_exit(ConfigManager& config) {
    if (config.is_valid()) config.save();
}

bool store_account_username(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& username) {
    return store_account_field(config, ip, port, "username", username);
}

// If protection fails nothing is stored, so the entry keeps its earlier password and the plain
// text does not enter the config.
bool store_account_password(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& password) {
    auto sealed = password::protect(password);
    if (!sealed) {
        logger::err("Could not protect the password of {}:{}; it is not stored", ip, port);
        return false;
    }
    return store_account_field(config, ip, port, "password", *sealed);
}
