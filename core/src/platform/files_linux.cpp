#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "carvell/core/platform/files.hpp"

namespace files {

namespace {

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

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
    auto folder = std::filesystem::path(path).parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file a link names (through every link), or path itself when it is no link. A
// dangling link names the file it would create.
std::string resolved_target(const std::string& path) {
    std::filesystem::path current = path;
    // As many links as the system itself follows (SYMLOOP_MAX on Linux).
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(current, ec)) return current.string();
        auto next = std::filesystem::read_symlink(current, ec);
        if (ec) return current.string();
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return path;  // a loop: the save fails on it like any unreachable file
}

// Whether this user may change the file: its mode (0444 means "keep as is", even to
// its owner) and the system's own answer (read-only mounts, ownership).
bool writable(const std::string& path, const struct stat& info) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

// Temporary files are hidden and named so no one would type the name: the folder's
// own name, a word of ours, and mkostemp's six characters. Only exactly that form is ever
// removed, so a player's backup beside the list ("launcher.config.json.bak001") stays.
constexpr std::string_view kTemporaryWord = ".carvell-tmp-";
constexpr std::size_t kTemporaryRandom = 6;

std::string temporary_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + std::string(kTemporaryWord);
}

std::string temporary_pattern(const std::string& target) {
    const std::filesystem::path path = target;
    return (path.parent_path() / temporary_prefix(path)).string() + std::string(kTemporaryRandom, 'X');
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporaryRandom || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string too_large(std::uint64_t max_bytes) {
    return "it is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MB";
}

}  // namespace

ReadResult read_all(const std::string& path, std::uint64_t max_bytes) {
    ReadResult result;
    // Without O_NONBLOCK, opening a FIFO waits for a writer: start-up would stall.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.refused = S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ::close(fd);
        return result;
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        result.refused = too_large(max_bytes);
        result.too_large = true;
        ::close(fd);
        return result;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            result.opened = got == 0;
            break;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        // It may grow while it is read.
        if (result.bytes.size() > max_bytes) {
            result.refused = too_large(max_bytes);
            result.too_large = true;
            ::close(fd);
            result.bytes.clear();
            return result;
        }
    }
    ::close(fd);
    if (result.opened) result.read_only = !writable(path, info);
    return result;
}

std::optional<std::string> replace_contents(const std::string& link_or_path, std::string_view text) {
    // Through a link, the file it names is replaced; the link itself stays.
    const std::string path = resolved_target(link_or_path);
    struct stat current {};
    if (::stat(path.c_str(), &current) == 0) {
        if (!S_ISREG(current.st_mode)) return std::string("it is not a regular file");
        if (!writable(path, current)) return std::string("the file is read-only");
    }
    std::string temp = temporary_pattern(path);
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return reason("cannot create a temporary file next to it", errno);
    // Keep the permissions the user gave the file; a new file stays private (0600).
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
    const char* step = "cannot write the temporary file";
    bool ok = write_all(fd, text, error);
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = errno;
        step = "cannot flush the temporary file to the disk";
    }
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

namespace {

// Why no lock may go beside target: something other than a regular file is there.
// A missing file is fine, the first save makes it.
std::optional<std::string> not_a_file(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    return std::string(S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::string& path) {
    InstanceLock lock;
    const std::string target = resolved_target(path);
    if (auto refused = not_a_file(target)) {
        lock.m_state = State::NotAFile;
        lock.m_reason = std::move(*refused);
        return lock;
    }
    lock.m_lock_path = target + ".lock";
    int fd = ::open(lock.m_lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A folder where nothing can be created cannot be saved to either; the file itself
    // still carries the lock between launchers that only read it.
    if (fd < 0) {
        fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Each save replaces the file, so its name cannot be checked against the lock.
        lock.m_lock_path.clear();
    }
    if (fd < 0) {
        lock.m_reason = files::reason("cannot open a lock file beside it", errno);
        return lock;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            lock.m_state = State::InUse;
        } else {
            lock.m_reason = files::reason("cannot lock it", error);
        }
        return lock;
    }
    lock.m_handle = fd;
    lock.m_state = State::Held;
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_state(other.m_state),
      m_reason(std::move(other.m_reason)),
      m_lock_path(std::move(other.m_lock_path)),
      m_handle(other.m_handle) {
    other.m_handle = -1;
}

InstanceLock::~InstanceLock() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

// What a lock file that is no longer ours means for the save.
constexpr std::string_view kMayBeTaken = ", so another launcher may be using the list; this one did not save over it";

std::optional<std::string> InstanceLock::lost() const {
    if (m_handle < 0 || m_lock_path.empty()) return std::nullopt;
    struct stat held {}, named {};
    if (::fstat(static_cast<int>(m_handle), &held) != 0) return files::reason("cannot check its lock", errno);
    const std::string name = std::filesystem::path(m_lock_path).filename().string();
    if (::lstat(m_lock_path.c_str(), &named) != 0)
        return name + " was removed while this launcher was open" + std::string(kMayBeTaken);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return name + " was replaced while this launcher was open" + std::string(kMayBeTaken);
    return std::nullopt;
}

std::vector<std::string> remove_stale_temporaries(const std::string& path) {
    const std::filesystem::path target = resolved_target(path);
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = temporary_prefix(target);
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_temporary_name(name, prefix)) continue;
        std::error_code kind_error;
        if (!entry.is_regular_file(kind_error) || entry.is_symlink(kind_error)) continue;
        if (::unlink(entry.path().c_str()) == 0) removed.push_back(name);
    }
    return removed;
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
