// The history database over SQLite.
#include <sqlite3.h>

#include <string_view>
#include <system_error>
#include <unordered_map>

#include "carvell/core/logger.hpp"
#include "carvell/core/utf8.hpp"
#include "history/buckets.hpp"
#include "history/store.hpp"

namespace history::db {
namespace {

// Keeps the server history in one SQLite file and falls back to a fresh file when the old one
// cannot be opened. open() goes through try_open(), which connects, lets SqliteStore::set_up()
// prepare the connection and hands the store over only if that worked. Changes run as one
// transaction on m_db, from BEGIN IMMEDIATE to COMMIT, and leave through rollback() on an error.
// The helpers in between pass raw SQLite codes up, which outcome_of() turns into an Outcome.
// Prepared statements are cached beside the connection and have to be finalized before it closes.
constexpr int kBusyTimeoutMs = 1500;
// Bounds the write-ahead log between checkpoints.
constexpr const char* kSchema =
    "PRAGMA journal_size_limit=1048576;"
    "CREATE TABLE IF NOT EXISTS servers(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS samples(server INTEGER NOT NULL, at_ms INTEGER NOT NULL, online INTEGER NOT NULL,"
    " players INTEGER NOT NULL, lim INTEGER NOT NULL, rtt INTEGER NOT NULL, PRIMARY KEY(server, at_ms)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS buckets(server INTEGER NOT NULL, start_ms INTEGER NOT NULL, samples INTEGER NOT NULL,"
    " online INTEGER NOT NULL, ping_count INTEGER NOT NULL, ping_sum INTEGER NOT NULL, min_ping INTEGER,"
    " max_ping INTEGER, max_players INTEGER NOT NULL, lim INTEGER NOT NULL,"
    " PRIMARY KEY(server, start_ms)) WITHOUT ROWID;";

// Extended result codes are switched on in set_up(), so the low byte is masked out to get the
// primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR. Busy and locked
// count as damage too, because a file held by someone else gets the same treatment.
bool is_damage(int rc) {
    switch (rc & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

// The helpers end with different success codes (OK, DONE or ROW), so all three map to Ok here.
Outcome outcome_of(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return Outcome::Ok;
    return is_damage(rc) ? Outcome::Damaged : Outcome::Failed;
}

// Owns one prepared statement. Copying is deleted because two owners would finalize the same
// handle twice; finalizing null does nothing, so one that was never prepared can be destroyed.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }
    int prepare(sqlite3* db, const char* sql) { return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr); }
    // Reset comes first, since SQLite refuses new bindings on a statement that is still running.
    // Clearing them keeps a value from the last use from leaking into this one.
    sqlite3_stmt* get() { sqlite3_reset(m_stmt); sqlite3_clear_bindings(m_stmt); return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Owns the connection given to it from construction on, even when set_up() fails afterwards.
class SqliteStore final : public Store {
public:
    explicit SqliteStore(sqlite3* db) : m_db(db) {}
    ~SqliteStore() override { close(); }

    // The statements go first: sqlite3_close_v2 with live statements only defers the close, and
    // the file would stay open while the caller moves it aside. Nulling m_db makes a second call
    // harmless, which the destructor relies on.
    void close() {
        if (!m_db) return;
        m_statements.clear();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    // Must succeed before any other use. The busy timeout comes first so that the steps after it
    // wait for a lock instead of failing at once, and the integrity check comes last. The first
    // code other than SQLITE_OK ends the sequence and is returned.
    int set_up() {
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        sqlite3_extended_result_codes(m_db, 1);
        // Before any table exists: freed pages can be given back after a server is forgotten.
        int rc = exec("PRAGMA auto_vacuum=INCREMENTAL;");
        if (rc != SQLITE_OK) return rc;
        if ((rc = journal_mode_wal()) != SQLITE_OK) return rc;
        // With a write-ahead log, NORMAL syncs at checkpoints rather than at each commit: a power
        // cut may lose the last commits but does not corrupt the file.
        if ((rc = exec("PRAGMA synchronous=NORMAL;")) != SQLITE_OK) return rc;
        if ((rc = exec(kSchema)) != SQLITE_OK) return rc;
        return check_integrity();
    }

    // All or nothing: a failure at any sample undoes the whole batch. Pruning covers the servers
    // in this batch; another server's old rows stay in the file until its own next write, but
    // hour() and days() filter by the same cutoffs and do not return them.
    Outcome write(const std::vector<Keyed>& samples, std::int64_t now_ms) override {
        check_not_ui_thread();
        if (samples.empty()) return Outcome::Ok;
        // IMMEDIATE takes the write lock now, so a held lock shows up here, before any row is
        // touched. No transaction is open if this fails, hence no rollback.
        int rc = exec("BEGIN IMMEDIATE;");
        if (rc != SQLITE_OK) return outcome_of(rc);
        // Maps each key to its row id so that server_id() runs once per server, not once per
        // sample. The views point into `samples`, which outlives the map.
        std::unordered_map<std::string_view, std::int64_t> written;
        for (const Keyed& keyed : samples) {
            auto id = written.find(keyed.key);
            if (id == written.end()) {
                std::int64_t server = 0;
                if ((rc = server_id(keyed.key, server)) != SQLITE_OK) return rollback(rc);
                id = written.emplace(keyed.key, server).first;
            }
            // insert() and prune() report success as SQLITE_DONE, the code of their last step,
            // while server_id() and exec() report SQLITE_OK. Mixing them up would roll back good
            // writes.
            if ((rc = insert(id->second, math::clamped(keyed.sample))) != SQLITE_DONE) return rollback(rc);
        }
        const auto cut = math::cutoffs(now_ms);
        for (const auto& [key, server] : written)
            if ((rc = prune(server, cut)) != SQLITE_DONE) return rollback(rc);
        rc = exec("COMMIT;");
        // A COMMIT that fails with SQLITE_BUSY leaves the transaction open, so it has to be rolled
        // back before the next BEGIN.
        return rc == SQLITE_OK ? Outcome::Ok : rollback(rc);
    }

    // Samples and buckets refer to the server by id, so changing the key in one row moves the
    // whole history.
    Outcome rename(const std::string& from, const std::string& to) override {
        check_not_ui_thread();
        // Needed for more than speed: without it, forget_rows(to) would delete the very history
        // being renamed.
        if (from == to) return Outcome::Ok;
        int rc = exec("BEGIN IMMEDIATE;");
        if (rc != SQLITE_OK) return outcome_of(rc);
        // The old holder of the new key has to go first, because servers.key is UNIQUE and the
        // UPDATE would fail on it.
        if ((rc = forget_rows(to)) != SQLITE_DONE) return rollback(rc);
        sqlite3_stmt* s = statement("UPDATE servers SET key=?2 WHERE key=?1;");
        if (!s) return rollback(sqlite3_errcode(m_db));
        bind_text(s, 1, from);
        bind_text(s, 2, to);
        if ((rc = sqlite3_step(s)) != SQLITE_DONE) return rollback(rc);
        rc = exec("COMMIT;");
        return rc == SQLITE_OK ? Outcome::Ok : rollback(rc);
    }

    Outcome forget(const std::string& key) override {
        check_not_ui_thread();
        int rc = exec("BEGIN IMMEDIATE;");
        if (rc != SQLITE_OK) return outcome_of(rc);
        if ((rc = forget_rows(key)) != SQLITE_DONE) return rollback(rc);
        rc = exec("COMMIT;");
        if (rc != SQLITE_OK) return rollback(rc);
        // Runs after the commit, and its result is ignored: the deletion already stands, and
        // giving pages back is only housekeeping.
        exec("PRAGMA incremental_vacuum;");
        return Outcome::Ok;
    }

    // An unknown key makes the subquery NULL, which equals nothing, so the result is empty. An
    // error is not reported: the rows read up to that point are returned.
    std::vector<Sample> hour(const std::string& key, std::int64_t now_ms) override {
        std::vector<Sample> out;
        sqlite3_stmt* s = statement(
            "SELECT at_ms, online, players, lim, rtt FROM samples WHERE server=(SELECT id FROM servers WHERE key=?1)"
            " AND at_ms>=?2 ORDER BY at_ms;");
        if (!s) return out;
        bind_text(s, 1, key);
        sqlite3_bind_int64(s, 2, math::cutoffs(now_ms).samples_before);
        while (sqlite3_step(s) == SQLITE_ROW) {
            Sample sample;
            sample.at_ms = sqlite3_column_int64(s, 0);
            sample.online = sqlite3_column_int(s, 1) != 0;
            sample.players = sqlite3_column_int(s, 2);
            sample.limit = sqlite3_column_int(s, 3);
            sample.rtt_ms = sqlite3_column_int(s, 4);
            // Values from the file are clamped to the same limits that write() applies.
            out.push_back(math::clamped(sample));
        }
        return out;
    }

    std::vector<Bucket> days(const std::string& key, std::int64_t now_ms) override {
        std::vector<Bucket> out;
        sqlite3_stmt* s = statement(
            "SELECT start_ms, samples, online, ping_count, ping_sum, min_ping, max_ping, max_players, lim FROM buckets"
            " WHERE server=(SELECT id FROM servers WHERE key=?1) AND start_ms>=?2 ORDER BY start_ms;");
        if (!s) return out;
        bind_text(s, 1, key);
        sqlite3_bind_int64(s, 2, math::cutoffs(now_ms).buckets_before);
        while (sqlite3_step(s) == SQLITE_ROW) {
            math::BucketSum sum;
            sum.start_ms = sqlite3_column_int64(s, 0);
            sum.samples = sqlite3_column_int(s, 1);
            sum.online = sqlite3_column_int(s, 2);
            sum.ping_count = sqlite3_column_int(s, 3);
            sum.ping_sum = sqlite3_column_int64(s, 4);
            // NULL means no ping was measured in the bucket. Reading it as an int would give 0,
            // which looks like a real 0 ms ping, so it becomes -1.
            sum.min_ping = sqlite3_column_type(s, 5) == SQLITE_NULL ? -1 : sqlite3_column_int(s, 5);
            sum.max_ping = sqlite3_column_type(s, 6) == SQLITE_NULL ? -1 : sqlite3_column_int(s, 6);
            sum.max_players = sqlite3_column_int(s, 7);
            sum.limit = sqlite3_column_int(s, 8);
            if (sum.samples > 0) out.push_back(sum.bucket());
        }
        return out;
    }

    std::string last_error() const override { return m_db ? sqlite3_errmsg(m_db) : "closed"; }

private:
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // Takes the failing code from the caller, since the ROLLBACK replaces the connection's own
    // error state; the message is copied first for the same reason.
    Outcome rollback(int rc) {
        const std::string why = last_error();
        exec("ROLLBACK;");
        logger::warn("history: a write failed: {}", why);
        return outcome_of(rc);
    }

    int journal_mode_wal() {
        sqlite3_stmt* s = statement("PRAGMA journal_mode=WAL;");
        if (!s) return sqlite3_errcode(m_db);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) return rc;
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_reset(s);
        return mode && std::string_view(mode) == "wal" ? SQLITE_OK : SQLITE_BUSY;
    }

    // Reports a bad verdict as SQLITE_CORRUPT, although SQLite itself raised no error. The step
    // succeeds either way and the finding comes back as a row of text, so the step's code alone
    // would not show it.
    int check_integrity() {
        // The quick check reads every page once: cheap at this size, and a file that is
        // half garbage is found now rather than at some later write.
        sqlite3_stmt* s = statement("PRAGMA quick_check(1);");
        if (!s) return sqlite3_errcode(m_db);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) return rc;
        const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text belongs to the statement, so it is compared before the reset.
        const bool ok = verdict && std::string_view(verdict) == "ok";
        sqlite3_reset(s);
        return ok ? SQLITE_OK : SQLITE_CORRUPT;
    }

    // Prepares on first use, then hands out the same statement again, reset and without bindings.
    // A caller must therefore be done with a statement before asking for the same SQL. Returns
    // null when preparing fails; the reason is then in sqlite3_errcode(), and nothing is cached,
    // so the next call tries again.
    sqlite3_stmt* statement(const char* sql) {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            auto made = std::make_unique<Statement>();
            if (made->prepare(m_db, sql) != SQLITE_OK) return nullptr;
            it = m_statements.emplace(sql, std::move(made)).first;
        }
        return it->second->get();
    }

    static void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
        // step. The length is passed, so the text is not cut at a zero byte.
        sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

    // Finds or creates the row in one statement. SET key=key changes nothing, but it makes
    // RETURNING yield the id of an existing row as well; DO NOTHING would return no row.
    int server_id(const std::string& key, std::int64_t& id) {
        sqlite3_stmt* s = statement("INSERT INTO servers(key) VALUES(?1) ON CONFLICT(key) DO UPDATE SET key=key"
                                    " RETURNING id;");
        if (!s) return sqlite3_errcode(m_db);
        bind_text(s, 1, key);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW) return rc;
        id = sqlite3_column_int64(s, 0);
        // The step stopped at a row, so the statement still counts as running; a write left
        // unfinished would make the later COMMIT fail with SQLITE_BUSY.
        sqlite3_reset(s);
        return SQLITE_OK;
    }

    // Stores the sample and folds it into its bucket; both need the caller's transaction to stay
    // in step. SQLite's two-argument min() and max() give NULL if either side is NULL, hence the
    // coalesce pairs: stored NULL and new 40 give min(40, 40) = 40, stored 30 and new NULL give
    // 30, and two NULLs stay NULL.
    int insert(std::int64_t server, const Sample& sample) {
        sqlite3_stmt* s = statement("INSERT OR REPLACE INTO samples VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
        if (!s) return sqlite3_errcode(m_db);
        sqlite3_bind_int64(s, 1, server);
        sqlite3_bind_int64(s, 2, sample.at_ms);
        sqlite3_bind_int(s, 3, sample.online ? 1 : 0);
        sqlite3_bind_int(s, 4, sample.players);
        sqlite3_bind_int(s, 5, sample.limit);
        sqlite3_bind_int(s, 6, sample.rtt_ms);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return rc;
        // The bucket sums exactly as math::BucketSum::add does.
        s = statement(
            "INSERT INTO buckets VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?6, ?7, ?8) ON CONFLICT(server, start_ms) DO UPDATE SET"
            " samples=samples+1, online=online+excluded.online, ping_count=ping_count+excluded.ping_count,"
            " ping_sum=ping_sum+excluded.ping_sum,"
            " min_ping=min(coalesce(min_ping, excluded.min_ping), coalesce(excluded.min_ping, min_ping)),"
            " max_ping=max(coalesce(max_ping, excluded.max_ping), coalesce(excluded.max_ping, max_ping)),"
            " max_players=max(max_players, excluded.max_players), lim=max(lim, excluded.lim);");
        if (!s) return sqlite3_errcode(m_db);
        // A negative round trip means none was measured. It adds 0 to both the count and the sum,
        // so the mean is not pulled down, and binds NULL for the smallest and largest ping.
        const bool pinged = sample.rtt_ms >= 0;
        sqlite3_bind_int64(s, 1, server);
        sqlite3_bind_int64(s, 2, math::bucket_start(sample.at_ms));
        sqlite3_bind_int(s, 3, sample.online ? 1 : 0);
        sqlite3_bind_int(s, 4, pinged ? 1 : 0);
        sqlite3_bind_int64(s, 5, pinged ? sample.rtt_ms : 0);
        if (pinged) sqlite3_bind_int(s, 6, sample.rtt_ms);
        else sqlite3_bind_null(s, 6);
        sqlite3_bind_int(s, 7, sample.players);
        sqlite3_bind_int(s, 8, sample.limit);
        return sqlite3_step(s);
    }

    // Deletes strictly below the cutoffs, matching the >= in hour() and days(): a row exactly on
    // the cutoff is kept and still shown.
    int prune(std::int64_t server, const math::Cutoffs& cut) {
        sqlite3_stmt* s = statement("DELETE FROM samples WHERE server=?1 AND at_ms<?2;");
        if (!s) return sqlite3_errcode(m_db);
        sqlite3_bind_int64(s, 1, server);
        sqlite3_bind_int64(s, 2, cut.samples_before);
        int rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) return rc;
        s = statement("DELETE FROM buckets WHERE server=?1 AND start_ms<?2;");
        if (!s) return sqlite3_errcode(m_db);
        sqlite3_bind_int64(s, 1, server);
        sqlite3_bind_int64(s, 2, cut.buckets_before);
        return sqlite3_step(s);
    }

    // The servers row goes last, because the first two deletes look the id up through it. Runs
    // inside the caller's transaction; an unknown key deletes nothing and still ends in
    // SQLITE_DONE.
    int forget_rows(const std::string& key) {
        for (const char* sql : {"DELETE FROM samples WHERE server=(SELECT id FROM servers WHERE key=?1);",
                                "DELETE FROM buckets WHERE server=(SELECT id FROM servers WHERE key=?1);",
                                "DELETE FROM servers WHERE key=?1;"}) {
            sqlite3_stmt* s = statement(sql);
            if (!s) return sqlite3_errcode(m_db);
            bind_text(s, 1, key);
            const int rc = sqlite3_step(s);
            if (rc != SQLITE_DONE) return rc;
        }
        return SQLITE_DONE;
    }

    sqlite3* m_db = nullptr;
    // Keyed by the address of the SQL, not its text, so statement() must be given string literals:
    // a temporary buffer could be reused at the same address for other SQL.
    std::unordered_map<const char*, std::unique_ptr<Statement>> m_statements;
};

// Either `store` is set and ready for use, or it is null and `rc` and `why` say what went wrong.
struct Attempt {
    std::unique_ptr<SqliteStore> store;
    int rc = SQLITE_OK;
    std::string why;
};

Attempt try_open(const std::filesystem::path& file) {
    Attempt attempt;
    sqlite3* db = nullptr;
    attempt.rc = sqlite3_open_v2(utf8::from_path(file).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (attempt.rc != SQLITE_OK) {
        attempt.why = db ? sqlite3_errmsg(db) : sqlite3_errstr(attempt.rc);
        // SQLite usually hands out a connection even when opening fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return attempt;
    }
    auto store = std::make_unique<SqliteStore>(db);
    attempt.rc = store->set_up();
    if (attempt.rc != SQLITE_OK) {
        attempt.why = store->last_error();
        // A code set by our own checks leaves the connection without an error, so its message
        // would be meaningless. The text then comes from the code, as for a failed quick check
        // returning SQLITE_CORRUPT.
        if (attempt.why == "not an error") attempt.why = sqlite3_errstr(attempt.rc);
        return attempt;
    }
    attempt.store = std::move(store);
    return attempt;
}

// Appends to the whole name instead of replacing the extension, which is how SQLite names its side
// files: a.db becomes a.db-wal.
std::filesystem::path with_suffix(const std::filesystem::path& file, const std::string& suffix) {
    std::filesystem::path out = file;
    out += utf8::to_path(suffix);
    return out;
}

// Moves the file and its -wal and -shm aside; false when the file itself could not be moved.
bool move_aside(const std::filesystem::path& file, const std::string& stamp, std::filesystem::path& moved_to) {
    std::error_code ec;
    std::filesystem::path target = with_suffix(file, ".damaged-" + stamp);
    // With stamp S, the second file set aside is named .damaged-S-2, the third .damaged-S-3.
    for (int n = 2; std::filesystem::exists(target, ec) && n < 100; ++n)
        target = with_suffix(file, ".damaged-" + stamp + "-" + std::to_string(n));
    std::filesystem::rename(file, target, ec);
    if (ec) return false;
    // The log holds commits not yet copied into the main file, so it travels with it under the
    // matching name; left behind, it would sit beside the fresh database. Failures here are
    // ignored, as the main file has already moved.
    for (const char* extra : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(with_suffix(file, extra), ignored))
            std::filesystem::rename(with_suffix(file, extra), with_suffix(target, extra), ignored);
    }
    moved_to = target;
    return true;
}

Opened without_history(const std::filesystem::path& file, const std::string& why) {
    logger::warn("history: running without a history file ({}): {}", utf8::from_path(file), why);
    return Opened{nullptr, "Server history is not kept this time: " + utf8::from_path(file.filename()) +
                               " cannot be written (" + why + ")."};
}

// The old connection has to be closed before this is called. The fresh file gets a single attempt,
// and a second failure means running without history rather than setting files aside in a loop.
Opened start_fresh_after(const std::filesystem::path& file, const std::string& stamp, const std::string& why) {
    std::filesystem::path moved_to;
    if (!move_aside(file, stamp, moved_to)) return without_history(file, why);
    logger::warn("history: {} was damaged or in use ({}); set aside as {}, starting a new one", utf8::from_path(file),
                 why, utf8::from_path(moved_to.filename()));
    Attempt fresh = try_open(file);
    if (!fresh.store) return without_history(file, fresh.why);
    return Opened{std::move(fresh.store), "The server history file could not be used (" + why + "); it was set aside as " +
                                              utf8::from_path(moved_to.filename()) + " and a new one was started."};
}

}  // namespace

bool available() { return true; }

Opened open(const std::filesystem::path& file, const std::string& stamp) {
    std::error_code ec;
    // Asked before try_open(), which creates a missing file and would make the answer true in any
    // case.
    const bool existed = std::filesystem::exists(file, ec);
    Attempt attempt = try_open(file);
    if (attempt.store) return Opened{std::move(attempt.store), {}};
    attempt.store.reset();
    if (!existed || !is_damage(attempt.rc)) {
        // Nothing to set aside: a folder that cannot be written, most likely.
        if (existed) return start_fresh_after(file, stamp, attempt.why);
        std::error_code ignored;
        // Removes what the failed attempt may have created; otherwise the next start would take it
        // for an existing history and set it aside.
        std::filesystem::remove(file, ignored);
        return without_history(file, attempt.why);
    }
    return start_fresh_after(file, stamp, attempt.why);
}

Opened set_aside_and_reopen(std::unique_ptr<Store> store, const std::filesystem::path& file, const std::string& stamp) {
    const std::string why = store ? store->last_error() : std::string("unusable");
    // Closes the connection before the file is moved, since Windows does not rename a file SQLite
    // holds open. The error text lives in the connection and is copied beforehand.
    store.reset();
    return start_fresh_after(file, stamp, why);
}

}  // namespace history::db
