#pragma once
// The export document on the disk: read under the import's size limit, written in one step
// (a temporary file moved into place). Both can be slow (a network folder, a sleeping
// disk): call them on a worker, never on the UI thread or under g_servers_mutex.
#include <optional>
#include <string>
#include <string_view>

namespace list_file {

struct Read {
    std::string text;   // the file's bytes when error is empty
    std::string error;  // why nothing was read, in words for the window
};
// Reads the file at path (UTF-8) whole, refusing one of the import's size limit or more
// without reading past it.
Read read(const std::string& path);
// Writes text to path through a temporary file beside it: the old file stays whole when
// this fails. The reason, in words, when it failed.
std::optional<std::string> write(const std::string& path, std::string_view text);

}  // namespace list_file
