#pragma once
// Servers in and out of the list as text: the export document (a format marker, a version,
// then name, address and port per server; never a login), and the import of that document
// or of plain "host:port name" lines, previewed before anything is added.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "carvell/core/config.hpp"
#include "carvell/core/state.hpp"

namespace panel {

inline constexpr const char* kListFormat = "carvell-online-server-list";
inline constexpr int kListVersion = 1;
// An import this large is refused whole, never half done.
inline constexpr std::size_t kMaxImportBytes = 1024 * 1024;
inline constexpr std::size_t kMaxImportLines = 10000;

// The document for the records at `which` (record indices; all of them when empty).
std::string export_document(const std::vector<Server>& servers, const std::vector<int>& which);

enum class ImportKind { New, Listed, Invalid };
struct ImportItem {
    ImportKind kind = ImportKind::Invalid;
    std::size_t line = 0;  // the line of the text, or the server's place in a document (from 1)
    std::string name, address, port;
    std::string reason;  // why it is skipped (Listed, Invalid)
};
struct ImportPreview {
    std::string refused;  // why nothing at all can be imported; empty otherwise
    std::vector<ImportItem> items;
    std::size_t count(ImportKind kind) const;
};
// What importing the text would do, changing nothing.
ImportPreview preview_import(std::string_view text, const std::vector<Server>& servers);
// Adds the preview's new servers at the end of the list, each with its entry (as the add
// dialog does), skipping any that is listed by now. Returns how many were added.
std::size_t apply_import(ConfigManager& config, std::vector<Server>& servers, const ImportPreview& preview);

}  // namespace panel
