// Password protection without an OS keystore: AES-256-GCM under a random per-user key
// kept in the user's data folder with mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>
#include <wolfssl/wolfcrypt/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "password_scheme.hpp"
#include "utils/base64.hpp"

namespace password::scheme {

const char* const kMarker = "aesgcm:";

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
// Authenticated with the password but not stored in the result. seal and open must pass the same
// bytes, so changing this text makes every password sealed before it unreadable. The calls use
// sizeof minus 1 to leave out the final zero.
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

bool read_key(const std::filesystem::path& file, std::array<unsigned char, kKeySize>& key) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A file with fewer than 32 bytes counts as unreadable, so a partial key is never used.
    return got == static_cast<ssize_t>(key.size());
}

// The user's key, created on first use. O_EXCL makes two racing first uses agree.
bool user_key(std::array<unsigned char, kKeySize>& key, bool create) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto file = key_file();
    if (read_key(file, key)) return true;
    // Opening passes create as false: a newly made key could not decrypt text sealed under another
    // one.
    if (!create) return false;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    if (!random_bytes(key.data(), key.size())) return false;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Another process created the file first. Its key overwrites the random bytes in key, so both
    // sides end up using the same one.
    if (fd < 0) return errno == EEXIST && read_key(file, key);
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    // A short file left behind would fail read_key and also block O_EXCL on every later try.
    if (!ok) std::filesystem::remove(file, ec);
    return ok;
}

}  // namespace

// The result is base64 over the IV (12 bytes), the tag (16) and the ciphertext, which is as long
// as the password. Eight characters give 36 bytes, or 48 in base64. open relies on this layout.
std::optional<std::string> seal(const std::string& plain) {
    std::array<unsigned char, kKeySize> key{};
    if (!user_key(key, true)) return std::nullopt;
    std::string blob(kIvSize + kTagSize + plain.size(), '\0');
    auto* iv = reinterpret_cast<unsigned char*>(blob.data());
    auto* tag = iv + kIvSize;
    auto* cipher = tag + kTagSize;
    // Drawn anew for each call, because GCM loses its protection when an IV repeats under one key.
    // It also makes equal passwords seal to different text.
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
    // Anything under 28 bytes cannot hold the IV and tag, and would make the size subtraction
    // below wrap around. Exactly 28 is an empty password.
    if (!blob || blob->size() < kIvSize + kTagSize) return std::nullopt;
    std::array<unsigned char, kKeySize> key{};
    if (!user_key(key, false)) return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(blob->data());
    const auto* tag = iv + kIvSize;
    const auto* cipher = tag + kTagSize;
    std::string plain(blob->size() - kIvSize - kTagSize, '\0');
    Aes aes;
    if (wc_AesInit(&aes, nullptr, INVALID_DEVID) != 0) return std::nullopt;
    // Decryption also verifies the tag, so another key, altered bytes or a different kAad give
    // nullopt and no text.
    bool ok = wc_AesGcmSetKey(&aes, key.data(), kKeySize) == 0 &&
              wc_AesGcmDecrypt(&aes, reinterpret_cast<byte*>(plain.data()), cipher,
                               static_cast<word32>(plain.size()), iv, kIvSize, tag, kTagSize,
                               reinterpret_cast<const byte*>(kAad), sizeof kAad - 1) == 0;
    wc_AesFree(&aes);
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace password::scheme
