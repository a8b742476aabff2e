#include "carvell/core/config_file.hpp"

#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "carvell/core/address.hpp"
#include "carvell/core/keyring.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/console.hpp"
#include "carvell/core/password.hpp"
#include "carvell/core/platform/process.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"
#include "carvell/core/watch.hpp"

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
        return {};
    }
    if (auto sealed = password::protect(stored)) {
        try {
            config.set("servers/" + std::to_string(entry) + "/account/password", *sealed);
        } catch (const std::exception&) {
        }
    } else {
        logger::warn("The password for {}:{} could not be protected; launcher.config.json keeps it in plain text",
                     ip, port);
    }
    return stored;
}

// The entry's keyring reference, or "" (none, or not one the launcher made).
std::string keyring_reference(const json& entry) {
    if (!entry.is_object()) return {};
    auto account = entry.find("account");
    if (account == entry.end() || !account->is_object()) return {};
    auto ref = account->find("keyring");
    if (ref == account->end() || !ref->is_string()) return {};
    std::string text = ref->get<std::string>();
    return keyring::is_reference(text) ? text : std::string();
}

keyring::Login keyring_login(const json& entry, std::string ref) {
    keyring::Login login;
    login.ref = std::move(ref);
    login.name = *string_member(entry, "name", kDefaultServerName);
    login.ip = *string_member(entry, "ip", kDefaultServerIp);
    login.port = *string_member(entry, "port", kDefaultServerPort);
    auto account = entry.find("account");
    if (account != entry.end() && account->is_object())
        login.username = string_member(*account, "username", "").value_or("");
    return login;
}

// A password found in the file (typed into an older launcher, or saved before the keyring
// was used) goes to the keyring; one only referenced is read from it. Both on the worker.
// True when the password is to be read: until the answer, PLAY waits for it.
bool plan_keyring(ConfigManager& config, std::size_t index, const json& entry, const std::string& password) {
    if (!keyring::running()) return false;
    std::string ref = keyring_reference(entry);
    if (!password.empty()) {
        // Written at once, so a password typed before the answer reuses it; the password
        // leaves the file only once the keyring took it (apply_keyring_answers).
        if (ref.empty()) {
            ref = keyring::new_reference();
            try {
                config.set("servers/" + std::to_string(index) + "/account/keyring", ref);
            } catch (const std::exception&) {
            }
        }
        keyring::store(keyring_login(entry, ref), password);
    } else if (!ref.empty()) {
        keyring::load(keyring_login(entry, ref));
        return true;
    }
    return false;
}

// Why start-up would skip this entry, or nothing when it loads. Logins and deletes
// address only entries that load, so both go through this one check.
std::optional<std::string> entry_defect(const json& entry) {
    if (!entry.is_object()) return "it is not an object";
    for (const char* key : {"name", "ip", "port"}) {
        auto it = entry.find(key);
        if (it != entry.end() && !it->is_string()) return std::string("its name, ip or port is not a string");
    }
    // An address or port the resolver would read its own way (octal, a port past 65535)
    // reaches another server than the one shown, and slips past the duplicate check.
    if (auto problem = address::host_problem(*string_member(entry, "ip", kDefaultServerIp))) return problem;
    if (auto problem = address::port_problem(*string_member(entry, "port", kDefaultServerPort))) return problem;
    auto account = entry.find("account");
    if (account == entry.end()) return std::nullopt;
    if (!account->is_object()) return std::string("its account is not an object");
    for (const char* key : {"username", "password"}) {
        auto it = account->find(key);
        if (it != account->end() && !it->is_string()) return std::string("its username or password is not a string");
    }
    return std::nullopt;
}

// Builds a record from one entry, or explains why the entry is skipped.
std::optional<Server> server_from_entry(ConfigManager& config, std::size_t index, const json& entry,
                                        std::string& why) {
    if (auto defect = entry_defect(entry)) {
        why = std::move(*defect);
        return std::nullopt;
    }
    Server server;
    server.name = *string_member(entry, "name", kDefaultServerName);
    server.ip = *string_member(entry, "ip", kDefaultServerIp);
    server.port = *string_member(entry, "port", kDefaultServerPort);
    // Moved in rather than assigned from "?": GCC 12 warns falsely (-Wrestrict) about the
    // chained assignment of a literal.
    for (std::string* unknown : {&server.players, &server.max_players, &server.version, &server.netver})
        *unknown = std::string(1, '?');
    // Kept and listed, so the player sees why it stays red, and delete or the login fields
    // reach its entry like any other; the poller leaves it alone.
    if (auto unsupported = address::unsupported_reason(server.ip)) {
        server.status = Status::Offline;
        server.reason = std::move(*unsupported);
    }
    // Written at PLAY; a value in any other form is left in the file and not shown.
    auto played = entry.find("last_played");
    if (played != entry.end() && played->is_string()) server.last_played = panel::parse_utc(played->get<std::string>());
    server.watch = watch::read_flags(entry);
    auto account = entry.find("account");
    if (account != entry.end()) {
        server.account.username = *string_member(*account, "username", "");
        const std::string stored = *string_member(*account, "password", "");
        server.account.password = take_password(config, index, server.ip, server.port, stored);
        server.account.password_loading = plan_keyring(config, index, entry, server.account.password);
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
    steam_path = detected;
    logger::debug("Using the Steam folder {} recorded by Steam", detected.string());
}

// Returns the record index of the last record added, or -1.
int load_servers(ConfigManager& config) {
    json servers = config.get("servers");
    int last_added = -1;
    if (!servers.is_array() || servers.empty()) return last_added;
    logger::debug("Loading servers from config...");
    // Each record's key once, so the duplicate check stays linear in the list's length.
    std::unordered_set<std::string> loaded;
    for (const auto& other : g_servers) loaded.insert(address::server_key(other.ip, other.port));
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // A long list is not read to its end once the run was asked to end.
        if (i % 1024 == 1023 && platform::interrupt_requested()) return last_added;
        std::string why;
        auto server = server_from_entry(config, i, servers[i], why);
        if (!server) {
            logger::err("Skipping server entry {} in config: {}", i, why);
            continue;
        }
        if (!loaded.insert(address::server_key(server->ip, server->port)).second) {
            logger::err("Duplicate servers in config. This will hammer the server! Skipping {}:{}", server->ip,
                        server->port);
            continue;
        }
        logger::debug("Added server {}:{} from config", server->ip, server->port);
        if (!server->reason.empty())
            logger::warn("Server {}:{} is listed but never polled: {}", server->ip, server->port, server->reason);
        std::lock_guard lock(g_servers_mutex);
        g_servers.push_back(std::move(*server));
        last_added = static_cast<int>(g_servers.size()) - 1;
    }
    return last_added;
}

// True when the entry names this ip and port, whether or not it loads.
bool entry_names(const json& entry, const std::string& ip, const std::string& port) {
    if (!entry.is_object()) return false;
    auto entry_ip = string_member(entry, "ip", kDefaultServerIp);
    auto entry_port = string_member(entry, "port", kDefaultServerPort);
    return entry_ip && entry_port && address::same_server(*entry_ip, *entry_port, ip, port);
}

bool names_a_skipped_entry(ConfigManager& config, const std::string& ip, const std::string& port) {
    json servers = config.get("servers");
    if (!servers.is_array()) return false;
    for (const auto& entry : servers)
        if (entry_names(entry, ip, port) && entry_defect(entry)) return true;
    return false;
}

bool store_account_field(ConfigManager& config, const std::string& ip, const std::string& port, const char* field,
                         const std::string& value) {
    int index = find_server_index_by_ip(config, ip, port);
    if (index == -1) {
        if (names_a_skipped_entry(config, ip, port))
            logger::err("Could not store the {} of {}:{} in the config: its entry was skipped at start", field, ip,
                        port);
        return false;
    }
    try {
        config.set("servers/" + std::to_string(index) + "/account/" + field, value);
        return true;
    } catch (const std::exception& e) {
        logger::err("Could not store the {} of {}:{} in the config: {}", field, ip, port, e.what());
        return false;
    }
}

// The file keeps its present value until the keyring has taken the new one.
bool store_in_keyring(ConfigManager& config, const std::string& ip, const std::string& port,
                      const std::string& password) {
    int index = find_server_index_by_ip(config, ip, port);
    if (index == -1) return store_account_field(config, ip, port, "password", "");  // says why
    const std::string path = "servers/" + std::to_string(index);
    const json entry = config.get(path);
    std::string ref = keyring_reference(entry);
    if (password.empty()) {
        // An emptied password field: nothing to keep anywhere.
        if (!ref.empty()) keyring::erase(keyring_login(entry, ref));
        try {
            config.erase(path + "/account/keyring");
        } catch (const std::exception&) {
        }
        return store_account_field(config, ip, port, "password", "");
    }
    // The same reference for every store of this login, even before the first is answered:
    // an older launcher ignores the member, and a reference without an item is read as none.
    if (ref.empty()) {
        ref = keyring::new_reference();
        if (!store_account_field(config, ip, port, "keyring", ref)) return false;
    }
    keyring::store(keyring_login(entry, ref), password);
    return true;
}

bool g_passwords_in_file = false;

// Once per run: the log line and the window's note.
void note_passwords_in_file(const keyring::Answer& answer) {
    if (g_passwords_in_file) return;
    g_passwords_in_file = true;
    logger::warn("No keyring took the password of {}:{} ({}); passwords are kept in launcher.config.json, protected "
                 "by password.key",
                 answer.login.ip, answer.login.port, answer.why);
}

void apply_store(ConfigManager& config, keyring::Answer& answer) {
    const keyring::Login& login = answer.login;
    const int index = find_server_index_by_ip(config, login.ip, login.port);
    if (index == -1) return;  // deleted meanwhile; its erase follows this store
    const std::string path = "servers/" + std::to_string(index) + "/account/";
    const std::string ref = keyring_reference(config.get("servers/" + std::to_string(index)));
    if (answer.outcome == keyring::Outcome::Done) {
        if (!ref.empty() && ref != login.ref) return;  // another store replaced it
        // The file's value goes only when it is the one the keyring took (a newer one, from
        // an older launcher or a store still on its way, stays until its own answer).
        json current = config.get(path + "password");
        const std::string held = current.is_string() ? current.get<std::string>() : std::string();
        const auto held_plain = password::isProtected(held) ? password::unprotect(held) : std::optional(held);
        const bool taken = held.empty() || (held_plain && *held_plain == answer.password);
        if (store_account_field(config, login.ip, login.port, "keyring", login.ref) && taken)
            store_account_field(config, login.ip, login.port, "password", "");
        logger::debug("The password of {}:{} is kept in the keyring", login.ip, login.port);
        return;
    }
    note_passwords_in_file(answer);
    // What the file held stays unless this was a new password: then it is protected there.
    json current = config.get(path + "password");
    auto held = current.is_string() ? password::unprotect(current.get<std::string>()) : std::nullopt;
    if (held && *held == answer.password) return;
    store_in_file(config, login.ip, login.port, answer.password);
}

void apply_load(keyring::Answer& answer) {
    const keyring::Login& login = answer.login;
    const bool read = answer.outcome == keyring::Outcome::Done;
    if (!read)
        logger::warn("The saved password for {}:{} cannot be read from the keyring ({}); enter it again", login.ip,
                     login.port, answer.why);
    std::lock_guard lock(g_servers_mutex);
    for (auto& server : g_servers) {
        if (!address::same_server(server.ip, server.port, login.ip, login.port)) continue;
        server.account.password_loading = false;
        // A password typed meanwhile is newer than the saved one.
        if (read && server.account.password.empty()) server.account.password = std::move(answer.password);
        return;
    }
}

std::string unkept_in_words(const ConfigManager& config) {
    std::string words;
    for (const auto& what : config.unkept()) words += (words.empty() ? "" : "; ") + what;
    return words;
}

}  // namespace

void apply_keyring_answers(ConfigManager& config) {
    for (keyring::Answer& answer : keyring::take_answers()) {
        switch (answer.job) {
            case keyring::Job::Store: apply_store(config, answer); break;
            case keyring::Job::Load: apply_load(answer); break;
            case keyring::Job::Erase:
                if (answer.outcome == keyring::Outcome::Unavailable || answer.outcome == keyring::Outcome::Refused)
                    logger::warn("The password of {}:{} could not be deleted from the keyring: {}", answer.login.ip,
                                 answer.login.port, answer.why);
                break;
        }
    }
}

bool passwords_kept_in_file() { return g_passwords_in_file; }

void erase_keyring_secret(const json& entry) {
    std::string ref = keyring_reference(entry);
    if (!ref.empty()) keyring::erase(keyring_login(entry, std::move(ref)));
}

void restore_keyring_secret(const json& entry, const std::string& password) {
    std::string ref = keyring_reference(entry);
    if (!ref.empty() && !password.empty()) keyring::store(keyring_login(entry, std::move(ref)), password);
}

std::string config_note(const ConfigManager& config) {
    if (!config.is_valid() && !config.file_missing())
        return "launcher.config.json could not be read (" + config.lastError() +
               "), so your server list is not shown. The file is left as it is, and changes made now will not be "
               "saved.";
    if (!config.is_valid() || config.unkept().empty()) return {};
    return "launcher.config.json holds what this launcher cannot write back as it was (" + unkept_in_words(config) +
           "). Before it is saved, the file as it is now is copied to " + config.copy_name("<date and time>") + ".";
}

int find_server_index_by_ip(ConfigManager& config, const std::string& ip, const std::string& port) {
    json servers = config.get("servers");
    if (!servers.is_array()) return -1;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const json& entry = servers[i];
        if (entry_names(entry, ip, port) && !entry_defect(entry)) return static_cast<int>(i);
    }
    return -1;
}

json default_config_document() {
    return json{{"version", kConfigVersion},
                {"settings", {{"fullscreen", false}, {"skip_intro", false}}},
                {"directories", {{"steam", {{"path", ""}}}, {"game", {{"path", ""}}}}},
                {"servers", json::array()}};
}

int read_config_into_state(ConfigManager& config) {
    if (!config.is_valid()) {
        if (config.file_missing()) {
            config.reset(default_config_document());
        } else {
            logger::warn("launcher.config.json could not be read; changes made in this run will not be saved");
            logger::warn("launcher.config.json: {}", config.lastError());
        }
    } else if (config.read_only()) {
        logger::warn("launcher.config.json is read-only; changes made in this run will not be saved");
    }
    if (config.is_valid()) {
        json version = config.get("version");
        if (!version.is_string())
            logger::warn("Config key \"{}\" is missing or not a string; using an empty value", "version");
        else if (version.get<std::string>() != kConfigVersion)
            logger::warn("Config version is outdated ({}) consider updating to ({})", version.get<std::string>(),
                         kConfigVersion);
    }
    if (config.is_valid() && !config.unkept().empty())
        logger::warn("launcher.config.json holds what cannot be written back as it was ({}); it is copied to {} before "
                     "it is first saved",
                     unkept_in_words(config), config.copy_name("<date>"));
    g_fullscreen = config.is_valid() ? read_required_bool(config, "settings/fullscreen") : false;
    g_skip_intro = config.is_valid() ? read_required_bool(config, "settings/skip_intro") : false;
    steam_path = config.is_valid() ? utf8::to_path(read_required_string(config, "directories/steam/path")) : "";
    // An empty folder is not a configured one: look again at every start until the
    // player sets it.
    if (steam_path.empty()) use_detected_steam_dir();
    game_path = config.is_valid() ? utf8::to_path(read_required_string(config, "directories/game/path")) : "";
    return load_servers(config);
}

bool write_config_at_exit(ConfigManager& config) {
    if (!config.is_valid()) return true;
    if (config.read_only()) {
        // The player made it read-only on purpose: keep it as it is.
        logger::warn("launcher.config.json is read-only; the changes made in this run were not saved");
        return true;
    }
    if (config.save()) {
        if (!config.kept_copy().empty()) logger::warn("launcher.config.json as it was read is kept in {}", config.kept_copy());
        return true;
    }
    if (config.file_missing())
        logger::err("Could not save launcher.config.json; no file was written: {}", config.lastError());
    else
        logger::err("Could not save launcher.config.json; the file keeps its previous contents: {}", config.lastError());
    return false;
}

bool store_account_username(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& username) {
    return store_account_field(config, ip, port, "username", username);
}

bool store_account_password(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& password) {
    if (keyring::running()) return store_in_keyring(config, ip, port, password);
    return store_in_file(config, ip, port, password);
}

bool store_in_file(ConfigManager& config, const std::string& ip, const std::string& port,
                   const std::string& password) {
    auto sealed = password::protect(password);
    if (!sealed) {
        logger::err("Could not protect the password of {}:{}; it is not stored", ip, port);
        return false;
    }
    return store_account_field(config, ip, port, "password", *sealed);
}
