/*
 * Puts the platform scheme's marker before each sealed password and requires that same marker
 * before opening one, so text sealed by another scheme is recognised but not opened.
 */
#include "carvell/core/password.hpp"

#include <atomic>

#include "password_scheme.hpp"

namespace password {

namespace {
std::atomic<unsigned long> g_seals{0};
}

unsigned long sealCount() { return g_seals.load(); }

bool isProtected(const std::string& stored) {
    for (const char* marker : kAllMarkers)
        if (stored.rfind(marker, 0) == 0) return true;
    return false;
}

std::optional<std::string> protect(const std::string& plain) {
    // An empty password stays empty and unmarked, so isProtected() is false for it.
    if (plain.empty()) return std::string();
    // Counted before sealing, so failed attempts count too.
    g_seals.fetch_add(1);
    auto sealed = scheme::seal(plain);
    if (!sealed) return std::nullopt;
    return std::string(scheme::kMarker) + *sealed;
}

std::optional<std::string> unprotect(const std::string& stored) {
    const std::string marker = scheme::kMarker;
    if (stored.rfind(marker, 0) != 0) return std::nullopt;  // not ours, or another scheme's
    return scheme::open(stored.substr(marker.size()));
}

}  // namespace password
