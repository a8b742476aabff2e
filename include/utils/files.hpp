#pragma once
// Whole-file reads and crash-safe replacement of a file's contents. Paths are UTF-8
// text; each OS has its own implementation file, chosen by the build.
#include <optional>
#include <string>
#include <string_view>

namespace files {

struct ReadResult {
    bool opened = false;
    bool missing = false;  // the file does not exist (as opposed to being unreadable)
    std::string bytes;
};

ReadResult read_all(const std::string& path);

// Writes text to a new file in the same folder, flushes it to the disk, then puts it
// in place of path in one step, so a reader sees either the old file or the new one,
// never a part. Line breaks become the platform's. On failure the old file is left as
// it was, the new one is removed, and the reason is returned.
std::optional<std::string> replace_contents(const std::string& path, std::string_view text);

// Whether a new file can be made in folder (the launcher saves its list beside itself in
// the working folder): the reason when it cannot, nothing when it can.
std::optional<std::string> check_writable_folder(const std::string& folder);

}  // namespace files
