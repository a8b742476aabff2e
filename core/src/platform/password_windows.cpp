// Password protection with the system's data protection, bound to the current user.
#include <windows.h>
#include <wincrypt.h>

#include "password_scheme.hpp"
#include "carvell/core/base64.hpp"

namespace password::scheme {

// Must also stand in kAllMarkers, or isProtected() would not recognise what seal() made here.
const char* const kMarker = "dpapi:";

std::optional<std::string> seal(const std::string& plain) {
    // DATA_BLOB has no const form; the call only reads its input.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // With UI forbidden the call fails instead of showing a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // The system allocated this buffer: copy it first, then free it with LocalFree.
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return base64::encode(bytes);
}

std::optional<std::string> open(const std::string& text) {
    auto bytes = base64::decode(text);
    if (!bytes) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Wipe the clear text before the buffer goes back to the heap; the returned string still holds
    // a copy.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

}  // namespace password::scheme
