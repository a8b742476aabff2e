#pragma once
// Whole-file reads and crash-safe replacement of a file's contents. Paths are UTF-8
// text; each OS has its own implementation file, chosen by the build.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

struct ReadResult {
    bool opened = false;
    bool missing = false;  // the file does not exist (as opposed to being unreadable)
    std::string bytes;
    std::string refused;   // why a file that exists was not read (e.g. not a regular file)
    bool read_only = false;  // opened, but this user may not replace it
    bool too_large = false;  // longer than the limit asked for: nothing of it is kept
};

// Reads a regular file whole. Anything else (a FIFO, a folder, a device) is refused
// without waiting on it, and so is a file of more than max_bytes, before it is read
// (too_large set, nothing kept). A link is followed.
ReadResult read_all(const std::string& path, std::uint64_t max_bytes = UINT64_MAX);

// Writes text to a new file in the same folder, flushes it to the disk, then puts it
// in place of path in one step, so a reader sees either the old file or the new one,
// never a part. Line breaks become the platform's. On failure the old file is left as
// it was, the new one is removed, and the reason is returned.
// A link is written through: the file it names is replaced (its temporary file beside
// it) and the link stays. A read-only file is never replaced.
std::optional<std::string> replace_contents(const std::string& path, std::string_view text);

// An advisory lock marking the configuration file at path as in use by this launcher,
// so a second launcher on the same file finds the first. Taken on a companion file
// ("<file>.lock" beside the file a link names), held until destroyed or the process
// ends, never inherited by the processes it starts. A lock goes only beside a regular
// file (or one still to be made): a FIFO, folder or device in the file's place gets no
// lock file (NotAFile), and the file's reader refuses it.
class InstanceLock {
public:
    enum class State { Held, InUse, Unavailable, NotAFile };
    static InstanceLock acquire(const std::string& path);
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();
    State state() const { return m_state; }
    // Why the lock could not be taken (Unavailable, NotAFile).
    const std::string& reason() const { return m_reason; }
    // The lock is held on an open descriptor, which stays valid if its name is removed;
    // a launcher started after that would take a new lock file of the same name. Nothing
    // while the lock's name still names the file held here (or no lock is held); else why
    // a save now could overwrite another launcher's work.
    std::optional<std::string> lost() const;

private:
    InstanceLock() = default;
    State m_state = State::Unavailable;
    std::string m_reason;
    std::string m_lock_path;
    std::intptr_t m_handle = -1;
};

// Removes the temporary files that saves of path killed mid-way left beside it, and
// returns their names. Only while holding the InstanceLock: a running launcher's save
// in progress looks the same.
std::vector<std::string> remove_stale_temporaries(const std::string& path);
// Whether a new file can be made in folder (the launcher saves its list beside itself in
// the working folder): the reason when it cannot, nothing when it can.
std::optional<std::string> check_writable_folder(const std::string& folder);

}  // namespace files
