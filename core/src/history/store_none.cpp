// A build without SQLite: no history file; the recorder keeps the last hour in memory only.
#include "carvell/core/logger.hpp"
#include "history/store.hpp"

namespace history::db {

bool available() { return false; }

Opened open(const std::filesystem::path&, const std::string&) {
    logger::warn("history: this build has no database; the server history is kept for this run only");
    return Opened{nullptr, "Server history is kept for this run only in this build."};
}

Opened set_aside_and_reopen(std::unique_ptr<Store>, const std::filesystem::path& file, const std::string& stamp) {
    return open(file, stamp);
}

}  // namespace history::db
