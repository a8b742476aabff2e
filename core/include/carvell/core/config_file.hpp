#pragma once
// The layout of launcher.config.json: reading it into the launcher state at start,
// writing it back at exit, and finding a record's entry in the servers array.
#include <string>

#include "carvell/core/config.hpp"

// The list's file, in the working folder.
inline constexpr const char* kConfigFileName = "launcher.config.json";
inline constexpr const char* kConfigVersion = "1.0.0";
inline constexpr const char* kDefaultServerName = "New server";
inline constexpr const char* kDefaultServerIp = "127.0.0.1";
inline constexpr const char* kDefaultServerPort = "17017";

// Configuration index of the first entry of servers that names this server (the same
// address and port once read, see address.hpp) and loads at start (entries skipped as
// malformed are never found), or -1.
int find_server_index_by_ip(ConfigManager& config, const std::string& ip, const std::string& port);

// The document a missing configuration file starts from.
json default_config_document();

// Copies options, folders and server records into the globals. Returns the record index
// of the last record added, the one the window selects at start, or -1. Runs on the UI
// thread before the poller starts.
int read_config_into_state(ConfigManager& config);

// What the window says about the file: why it could not be read (too large, not a file,
// not JSON), or what it holds that cannot be written back as it was (see
// ConfigManager::unkept); nothing when all is well.
std::string config_note(const ConfigManager& config);

// Writes the document when it was read (or started from defaults) at start. False, with
// an error line, when that write failed (the file then keeps its previous contents, or
// stays absent when there was none).
bool write_config_at_exit(ConfigManager& config);

// Stores a login field of the record's entry. The password goes to the keyring worker
// when it runs (the entry keeps a reference, and its old value until the keyring took the
// new one), else into the file in protected form. Returns false when the record has no
// entry or the document could not take it.
bool store_account_username(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& username);
bool store_account_password(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& password);

// Stores the password in the file in protected form, whether or not a keyring runs.
bool store_in_file(ConfigManager& config, const std::string& ip, const std::string& port,
                   const std::string& password);

// Takes the keyring worker's answers (keyring.hpp) into the document and the records: a
// stored password leaves the file (its reference stays), a refused one is protected in the
// file instead, a read one fills its record. UI thread, outside g_servers_mutex.
void apply_keyring_answers(ConfigManager& config);
// True once a password had to be kept in the file because no keyring took it.
bool passwords_kept_in_file();

// Delete and Undo of a server: its keyring item goes with its entry (a push to the worker,
// cheap under g_servers_mutex), and comes back from the record's password.
void erase_keyring_secret(const json& entry);
void restore_keyring_secret(const json& entry, const std::string& password);
