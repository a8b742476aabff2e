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

// Stores a login field of the record's entry (the password in protected form).
// Returns false when the record has no entry or the document could not take it.
bool store_account_username(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& username);
bool store_account_password(ConfigManager& config, const std::string& ip, const std::string& port,
                            const std::string& password);
