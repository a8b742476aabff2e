// Password protection without an OS keystore: AES-256-GCM under a random per-user key
// kept in the user's data folder with mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>
#include <wolfssl/wolfcrypt/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "carvell/core/logger.hpp"
#include "password_scheme.hpp"
#include "carvell/core/base64.hpp"

namespace password::scheme {

const char* const kMarker = "aesgcm:";

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kAad[] = "carvell-online password";

std::filesystem::path key_file() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "carvell-online" / "password.key";
}

bool random_bytes(unsigned char* out, std::size_t size) {
    WC_RNG rng;
    if (wc_InitRng(&rng) != 0) return false;
    bool ok = wc_RNG_GenerateBlock(&rng, out, static_cast<word32>(size)) == 0;
    wc_FreeRng(&rng);
    return ok;
}

enum class KeyState { Missing, Unreadable, Usable, Broken, Linked };

// Reads the key when the file holds exactly one. Permissions looser than 0600 are
// tightened first: anyone who can read the key can read every stored password.
KeyState read_key(const std::filesystem::path& file, std::array<unsigned char, kKeySize>& key) {
    // A link could lend any file's bytes as the key (and have that file chmodded): only
    // the key file itself is used.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return KeyState::Linked;
        return errno == ENOENT ? KeyState::Missing : KeyState::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return KeyState::Unreadable;
    }
    if ((info.st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) == 0)
            logger::warn("The password key {} could be read by other users; its permissions are now 0600",
                         file.string());
        else
            logger::warn("The password key {} can be read by other users and its permissions cannot be changed: {}",
                         file.string(), std::strerror(errno));
    }
    // One byte more than a key tells a long file from a good one.
    std::array<unsigned char, kKeySize + 1> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != kKeySize) return KeyState::Broken;
    std::copy_n(bytes.begin(), kKeySize, key.begin());
    return KeyState::Usable;
}

// A key file that cannot be a key (empty after a crash, cut short, too long) is kept
// under another name for the record, and a new key takes its place.
void move_aside(const std::filesystem::path& file) {
    auto aside = file;
    aside += ".broken-" + std::to_string(::time(nullptr));
    if (::rename(file.c_str(), aside.c_str()) == 0)
        logger::warn("The password key {} is damaged; it was moved to {} and a new key is made. Passwords saved "
                     "with the old key must be typed again",
                     file.string(), aside.string());
    else
        logger::warn("The password key {} is damaged and cannot be moved aside: {}", file.string(),
                     std::strerror(errno));
}

// Writes a new key to a private temporary file and links it into place, so the key
// file is either absent or complete, and an existing key is never replaced.
KeyState create_key(const std::filesystem::path& file, std::array<unsigned char, kKeySize>& key) {
    std::array<unsigned char, kKeySize> fresh{};
    if (!random_bytes(fresh.data(), fresh.size())) return KeyState::Missing;
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return KeyState::Missing;
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    const bool linked = ok && ::link(temp.c_str(), file.c_str()) == 0;
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked) {
        key = fresh;
        return KeyState::Usable;
    }
    // Another launcher made the key first: use that one.
    if (ok && link_error == EEXIST) return read_key(file, key);
    return KeyState::Missing;
}

// The user's key, created on first use (and in place of a damaged one).
bool user_key(std::array<unsigned char, kKeySize>& key, bool create) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto file = key_file();
    KeyState state = read_key(file, key);
    if (state == KeyState::Usable) return true;
    if (state == KeyState::Linked) {
        logger::warn("The password key {} is a symbolic link and is not used; passwords cannot be protected until "
                     "it is replaced by a plain file",
                     file.string());
        return false;
    }
    if (state == KeyState::Unreadable) {
        logger::warn("The password key {} cannot be read; passwords cannot be protected", file.string());
        return false;
    }
    if (state == KeyState::Broken) move_aside(file);
    else if (!create) return false;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    if (create_key(file, key) == KeyState::Usable) return true;
    logger::warn("The password key {} cannot be made{}{}; passwords cannot be protected", file.string(),
                 ec ? ": " : "", ec ? ec.message() : "");
    return false;
}

}  // namespace

std::optional<std::string> seal(const std::string& plain) {
    std::array<unsigned char, kKeySize> key{};
    if (!user_key(key, true)) return std::nullopt;
    std::string blob(kIvSize + kTagSize + plain.size(), '\0');
    auto* iv = reinterpret_cast<unsigned char*>(blob.data());
    auto* tag = iv + kIvSize;
    auto* cipher = tag + kTagSize;
    if (!random_bytes(iv, kIvSize)) return std::nullopt;
    Aes aes;
    if (wc_AesInit(&aes, nullptr, INVALID_DEVID) != 0) return std::nullopt;
    bool ok = wc_AesGcmSetKey(&aes, key.data(), kKeySize) == 0 &&
              wc_AesGcmEncrypt(&aes, cipher, reinterpret_cast<const byte*>(plain.data()),
                               static_cast<word32>(plain.size()), iv, kIvSize, tag, kTagSize,
                               reinterpret_cast<const byte*>(kAad), sizeof kAad - 1) == 0;
    wc_AesFree(&aes);
    if (!ok) return std::nullopt;
    return base64::encode(blob);
}

std::optional<std::string> open(const std::string& text) {
    auto blob = base64::decode(text);
    if (!blob || blob->size() < kIvSize + kTagSize) return std::nullopt;
    std::array<unsigned char, kKeySize> key{};
    if (!user_key(key, false)) return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(blob->data());
    const auto* tag = iv + kIvSize;
    const auto* cipher = tag + kTagSize;
    std::string plain(blob->size() - kIvSize - kTagSize, '\0');
    Aes aes;
    if (wc_AesInit(&aes, nullptr, INVALID_DEVID) != 0) return std::nullopt;
    bool ok = wc_AesGcmSetKey(&aes, key.data(), kKeySize) == 0 &&
              wc_AesGcmDecrypt(&aes, reinterpret_cast<byte*>(plain.data()), cipher,
                               static_cast<word32>(plain.size()), iv, kIvSize, tag, kTagSize,
                               reinterpret_cast<const byte*>(kAad), sizeof kAad - 1) == 0;
    wc_AesFree(&aes);
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace password::scheme
