// Fuzz target for stored passwords: base64 must decode only canonical text and round-trip
// it; opening a stored value (marked or not, tampered or not) must fail cleanly; and any
// text protected must open to itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "carvell/core/base64.hpp"
#include "carvell/core/password.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto home = std::filesystem::temp_directory_path() / ("carvell_fuzz_password_" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto bytes = base64::decode(input)) {
        if (base64::encode(*bytes) != input) abort();
    }
    if (base64::decode(base64::encode(input)) != input) abort();
    (void)password::isProtected(input);
    (void)password::unprotect(input);
    (void)password::unprotect("aesgcm:" + input);
    (void)password::unprotect("aesgcm:" + base64::encode(input));
    if (size > 0 && data[0] == 'p') {  // sealing is slow; a share of the inputs is enough
        auto sealed = password::protect(input);
        if (!sealed || password::unprotect(*sealed) != input) abort();
    }
    return 0;
}
