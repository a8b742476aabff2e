#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include "carvell/core/platform/files.hpp"
#include "carvell/core/utf8.hpp"

namespace files {

namespace {

std::string reason(const char* what, DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? utf8::narrow(std::wstring_view(text, length)) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return std::string(what) + ": " + message;
}

// The file's text with every line feed stored as a carriage return and a line feed.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr)) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

// Paths of MAX_PATH characters or more reach the file functions only in their
// \\?\ form, which must be absolute; the temporary name is longer than the file's.
std::wstring long_path_form(const std::wstring& path) {
    constexpr std::size_t kShortEnough = MAX_PATH - 40;
    if (path.size() < kShortEnough && path.find(L"..") == std::wstring::npos) {
        // A relative name may still become long with the working folder in front of it.
        if (path.size() > 1 && (path[1] == L':' || path[0] == L'\\' || path[0] == L'/')) return path;
        if (GetCurrentDirectoryW(0, nullptr) + path.size() < kShortEnough) return path;
    }
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The name GetFinalPathNameByHandleW gives, in the form the file functions take: its
// \\?\ prefix dropped for a drive letter ("\\?\C:\...") and turned back into "\\" for
// a share ("\\?\UNC\server\..."); any other form (a volume's GUID name) kept whole.
// Long paths get their prefix again from long_path_form.
std::wstring plain_final_path(const std::wstring& final_path) {
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    if (final_path.rfind(kUnc, 0) == 0) return L"\\\\" + final_path.substr(kUnc.size());
    if (final_path.rfind(kPrefix, 0) == 0) {
        const std::wstring rest = final_path.substr(kPrefix.size());
        const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\' &&
                           ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
        if (drive) return rest;
    }
    return final_path;
}

// The file path names once every link and junction on the way is followed, or path itself
// when it names nothing yet (the first save makes it) or cannot be opened.
std::wstring resolved_target(const std::wstring& path) {
    const std::wstring reachable = long_path_form(path);
    HANDLE file = CreateFileW(reachable.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_path.size()) {
        final_path.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (length == 0 || length >= final_path.size()) return path;
    final_path.resize(length);
    return plain_final_path(final_path);
}

std::wstring resolved_target(const std::string& path) { return resolved_target(utf8::widen(path)); }

// Held by a virus scanner, a sync client or a preview pane: worth trying again.
bool held_by_another(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Tries step again for a short while when another program holds the file, before it
// counts as failed.
template <typename Step>
bool patiently(Step step, DWORD& error) {
    constexpr auto kPatience = std::chrono::milliseconds(3000);
    constexpr auto kPause = std::chrono::milliseconds(50);
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (step()) return true;
        error = GetLastError();
        if (!held_by_another(error) || std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(kPause);
    }
}

bool move_into_place(const std::wstring& from, const std::wstring& to, DWORD& error) {
    return patiently([&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0; },
                     error);
}

// Temporary files are hidden by their leading dot and named so no one would type the
// name: the file's own name, a word of ours, and six letters or digits. Only exactly
// that form is ever removed, so a player's backup beside the list stays.
constexpr std::wstring_view kTemporaryWord = L".carvell-tmp-";
constexpr std::size_t kTemporaryRandom = 6;

std::wstring temporary_prefix(const std::wstring& file_name) { return L"." + file_name + std::wstring(kTemporaryWord); }

// The folder part of path (up to and including its last separator), or nothing.
std::wstring folder_part(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring file_part(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Six characters from the process, a counter and the clock; CREATE_NEW refuses a clash
// and the caller draws again.
std::wstring temporary_name(const std::wstring& path) {
    static constexpr wchar_t kAlphabet[] = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::atomic<unsigned> counter{0};
    unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                              (static_cast<unsigned long long>(counter++) * 0x9E3779B97F4A7C15ull) ^
                              static_cast<unsigned long long>(GetTickCount64());
    std::wstring random;
    for (std::size_t i = 0; i < kTemporaryRandom; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        random += kAlphabet[(seed >> 33) % 62];
    }
    return folder_part(path) + temporary_prefix(file_part(path)) + random;
}

bool is_temporary_name(std::wstring_view name, std::wstring_view prefix) {
    if (name.size() != prefix.size() + kTemporaryRandom || name.substr(0, prefix.size()) != prefix) return false;
    for (wchar_t c : name.substr(prefix.size()))
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
    return true;
}

// What a save that failed half-way leaves of the old file: a hidden name of its own, never
// removed at start (unlike the temporary files), so the player's data is never lost.
std::wstring backup_name(const std::wstring& path) {
    std::wstring name = temporary_name(path);
    const auto word = name.rfind(kTemporaryWord);
    return name.replace(word, kTemporaryWord.size(), L".carvell-old-");
}

// What the new file takes over from the one it replaces. ReplaceFileW keeps them on
// Windows, and the permissions and creation time besides; Wine's keeps none of them.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts the written temporary file in place of target as the same file for the system
// (attributes, permissions, creation time); a target not made yet is simply moved to.
// On failure the old file is where it was, and nothing with data in it is removed.
std::optional<std::string> put_in_place(const std::wstring& temp, const std::wstring& target) {
    constexpr const char* kStep = "cannot put the new file in place";
    DWORD error = 0;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (move_into_place(temp, target, error)) return std::nullopt;
        DeleteFileW(temp.c_str());
        return reason(kStep, error);
    }
    const DWORD kept = attributes & kKeptAttributes;
    SetFileAttributesW(temp.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
    const std::wstring backup = backup_name(target);
    const bool replaced = patiently(
        [&] {
            return ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(),
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
        },
        error);
    if (replaced) {
        DeleteFileW(backup.c_str());
        return std::nullopt;
    }
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            // Gone since it was looked at: the new file takes its place like a first save.
            if (move_into_place(temp, target, error)) return std::nullopt;
            break;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            // The old file went to the backup name and the new one stayed where it was
            // written: the new one goes into place, or else the old one goes back.
            if (move_into_place(temp, target, error)) {
                DeleteFileW(backup.c_str());
                return std::nullopt;
            }
            if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                // Neither name could be given back: both files stay beside it.
                return reason(kStep, error);
            }
            break;
        default:
            // ERROR_UNABLE_TO_MOVE_REPLACEMENT among them: the old file kept its name.
            break;
    }
    DeleteFileW(temp.c_str());
    return reason(kStep, error);
}

// The read-only attribute: the player asked for the file to be kept as it is.
bool is_read_only(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string too_large(std::uint64_t max_bytes) {
    return "it is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MB";
}

}  // namespace

ReadResult read_all(const std::string& path, std::uint64_t max_bytes) {
    ReadResult result;
    const std::wstring wide = long_path_form(utf8::widen(path));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result.refused = "it is a folder, not a file";
        return result;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        result.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return result;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result.refused = "it is not a regular file";
        CloseHandle(file);
        return result;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
        result.refused = too_large(max_bytes);
        result.too_large = true;
        CloseHandle(file);
        return result;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) break;
        if (got == 0) {
            result.opened = true;
            break;
        }
        result.bytes.append(buffer, got);
        // It may grow while it is read.
        if (result.bytes.size() > max_bytes) {
            result.refused = too_large(max_bytes);
            result.too_large = true;
            CloseHandle(file);
            result.bytes.clear();
            return result;
        }
    }
    CloseHandle(file);
    // A link's own attributes say nothing: the file it names is the one replaced.
    if (result.opened) result.read_only = is_read_only(long_path_form(resolved_target(path)));
    return result;
}

std::optional<std::string> replace_contents(const std::string& path, std::string_view text) {
    // Through a link, the file it names is replaced; the link itself stays.
    const std::wstring target = long_path_form(resolved_target(path));
    if (is_read_only(target)) return std::string("the file is read-only");
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temporary_name(target);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return reason("cannot create a temporary file next to it", GetLastError());
    const char* step = nullptr;
    DWORD error = 0;
    if (!write_all(file, with_crlf(text))) {
        step = "cannot write the temporary file";
        error = GetLastError();
    } else if (!FlushFileBuffers(file)) {
        step = "cannot flush the temporary file to the disk";
        error = GetLastError();
    }
    CloseHandle(file);
    if (step) {
        DeleteFileW(temp.c_str());
        return reason(step, error);
    }
    return put_in_place(temp, target);
}

namespace {

// Why no lock may go beside path: something other than a file is there (a folder, a
// device). A missing file is fine, the first save makes it.
// Links are followed: what counts is what they name.
std::optional<std::string> not_a_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::string("it is a folder, not a file");
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = disk && GetFileInformationByHandle(file, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(file);
    if (folder) return std::string("it is a folder, not a file");
    if (!disk) return std::string("it is not a regular file");
    return std::nullopt;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::string& path) {
    InstanceLock lock;
    if (auto refused = not_a_file(long_path_form(utf8::widen(path)))) {
        lock.m_state = State::NotAFile;
        lock.m_reason = std::move(*refused);
        return lock;
    }
    // Beside the file a link names, so launchers reaching one file by different links
    // find each other.
    lock.m_lock_path = utf8::narrow(resolved_target(path)) + ".lock";
    // Shared for reading and writing, so the next launcher can open it and find the lock,
    // but not for deleting: the name stays while it is held. The handle is never
    // inherited (processes are started without handle inheritance).
    HANDLE file = CreateFileW(long_path_form(utf8::widen(lock.m_lock_path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lock.m_reason = files::reason("cannot open a lock file beside it", GetLastError());
        return lock;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) lock.m_state = State::InUse;
        else lock.m_reason = files::reason("cannot lock it", error);
        return lock;
    }
    lock.m_handle = reinterpret_cast<std::intptr_t>(file);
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
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// What a lock file that is no longer ours means for the save.
constexpr std::string_view kMayBeTaken = ", so another launcher may be using the list; this one did not save over it";

std::optional<std::string> InstanceLock::lost() const {
    if (m_handle == -1) return std::nullopt;
    const std::string name = utf8::narrow(utf8::to_path(m_lock_path).filename().wstring());
    HANDLE named = CreateFileW(utf8::widen(m_lock_path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return name + " was removed while this launcher was open" + std::string(kMayBeTaken);
    const bool ours = same_file(named, reinterpret_cast<HANDLE>(m_handle));
    CloseHandle(named);
    if (!ours) return name + " was replaced while this launcher was open" + std::string(kMayBeTaken);
    return std::nullopt;
}

std::vector<std::string> remove_stale_temporaries(const std::string& path) {
    const std::filesystem::path target(resolved_target(path));
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::wstring prefix = temporary_prefix(target.filename().wstring());
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::wstring name = entry.path().filename().wstring();
        if (!is_temporary_name(name, prefix)) continue;
        std::error_code kind_error;
        if (!entry.is_regular_file(kind_error)) continue;
        if (DeleteFileW(entry.path().c_str())) removed.push_back(utf8::narrow(name));
    }
    return removed;
}

std::optional<std::string> check_writable_folder(const std::string& folder) {
    const std::wstring probe = long_path_form(utf8::widen(folder) + L"\\.carvell-write-check-" +
                                              std::to_wstring(GetCurrentProcessId()));
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason("cannot create a file there", GetLastError());
    CloseHandle(file);
    return std::nullopt;
}

}  // namespace files
