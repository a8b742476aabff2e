#pragma once
// The history database (SQLite, WAL): per server the last hour's samples and 5-minute
// buckets for 14 days. Servers are named by their key (server_key) here only. Used by the
// recorder's thread alone.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carvell/core/history.hpp"

namespace history::db {

// How an operation ended: fine, the file is damaged or held by someone else (set it aside
// and start again), or something else (log it, keep going).
enum class Outcome { Ok, Damaged, Failed };

struct Keyed {
    std::string key;
    Sample sample;
};

class Store {
public:
    virtual ~Store() = default;
    // One transaction: the samples, their buckets, and the pruning of the servers written.
    virtual Outcome write(const std::vector<Keyed>& samples, std::int64_t now_ms) = 0;
    // The server's history moves to the new key (replacing whatever was there).
    virtual Outcome rename(const std::string& from, const std::string& to) = 0;
    virtual Outcome forget(const std::string& key) = 0;
    virtual std::vector<Sample> hour(const std::string& key, std::int64_t now_ms) = 0;
    virtual std::vector<Bucket> days(const std::string& key, std::int64_t now_ms) = 0;
    virtual std::string last_error() const = 0;
};

struct Opened {
    std::unique_ptr<Store> store;  // null: run without history
    std::string notice;            // for the window; empty when all went well
};

// Opens the database, setting a damaged or locked one aside (under a name with the date,
// `stamp`) and starting a fresh one. Logs what it did.
Opened open(const std::filesystem::path& file, const std::string& stamp);
// Closes and sets the file aside (after a write found it damaged), then opens a fresh one.
Opened set_aside_and_reopen(std::unique_ptr<Store> store, const std::filesystem::path& file, const std::string& stamp);

// Whether this build has a database at all.
bool available();

// Called before each write: the window's thread must never get here.
void check_not_ui_thread();

}  // namespace history::db
