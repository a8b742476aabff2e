/*
 * Moves server list text between a file and the import or export code, turning file errors into
 * sentences for the user. read() fills either the text or the error, and write() returns an error
 * or nothing; failures of the file access itself are logged as well.
 */
#include "carvell/core/list_file.hpp"

#include "carvell/core/list_exchange.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/platform/files.hpp"

namespace list_file {

Read read(const std::string& path) {
    Read out;
    if (path.empty()) {
        out.error = "No file was named.";
        return out;
    }
    // One byte under the limit is the largest the import takes.
    const files::ReadResult file = files::read_all(path, panel::kMaxImportBytes - 1);
    // The first matching cause wins: a missing or oversized file gets its own message, and the
    // general "cannot be read" comes last, for a file with no better explanation.
    if (file.missing)
        out.error = "The file " + path + " does not exist.";
    else if (file.too_large)
        out.error = "The file " + path + " is 1 MB or more: nothing was imported. Import at most a few thousand servers at once.";
    else if (!file.refused.empty())
        out.error = "The file " + path + " cannot be imported: " + file.refused + ".";
    else if (!file.opened)
        out.error = "The file " + path + " cannot be read: check that you may open it.";
    else
        out.text = file.bytes;
    if (!out.error.empty()) logger::warn("Server list not imported from {}: {}", path, out.error);
    return out;
}

std::optional<std::string> write(const std::string& path, std::string_view text) {
    if (path.empty()) return std::string("No file was named.");
    if (auto why = files::replace_contents(path, text)) {
        logger::warn("Server list not exported to {}: {}", path, *why);
        return "The list could not be saved to " + path + ": " + *why + ".";
    }
    logger::debug("Server list exported to {}", path);
    return std::nullopt;
}

}  // namespace list_file
