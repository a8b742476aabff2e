/*
 * Reads whole files and replaces them so that a reader sees either the old contents or the new,
 * not a mix. replace_contents writes a temporary file beside the target, flushes it, renames it
 * over the target and then syncs the folder; that order is what makes the result survive a crash.
 * Functions that return an optional string give an error text on failure and nullopt on success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "utils/files.hpp"

namespace files {

namespace {

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// write may take only part of the text: if 4 of 10 bytes go out, the loop continues with the other
// 6. A signal that interrupts the call causes a retry.
bool write_all(int fd, std::string_view text, int& error) {
    while (!text.empty()) {
        ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// The rename itself lives in the folder's entry; syncing the folder makes it durable.
void sync_folder(const std::string& path) {
    // A bare file name has no parent path, so the current folder is synced instead.
    auto folder = std::filesystem::path(path).parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ReadResult read_all(const std::string& path) {
    ReadResult result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Only a read that reaches the end counts as opened. After a read error the partial
            // bytes are dropped below, so a caller never takes half a file for the whole.
            result.opened = got == 0;
            break;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!result.opened) result.bytes.clear();
    return result;
}

std::optional<std::string> replace_contents(const std::string& path, std::string_view text) {
    // Same folder as the target, because rename cannot cross file systems. mkostemp replaces the X
    // characters in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return reason("cannot create a temporary file next to it", errno);
    // Keep the permissions the user gave the file; a new file stays private (0600).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
    const char* step = "cannot write the temporary file";
    bool ok = write_all(fd, text, error);
    // Without this flush a crash after the rename could leave the target name on a file whose data
    // never reached the disk.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
        step = "cannot flush the temporary file to the disk";
    }
    // The file is closed even after a failure, but the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
        step = "cannot close the temporary file";
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
        step = "cannot put the new file in place";
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return reason(step, error);
    }
    sync_folder(path);
    return std::nullopt;
}

std::optional<std::string> check_writable_folder(const std::string& folder) {
    std::string probe = (folder.empty() ? std::string(".") : folder) + "/.carvell-write-check-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return reason("cannot create a file there", errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace files
