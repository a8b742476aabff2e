#pragma once
// One protection scheme per platform, chosen by the build.
#include <optional>
#include <string>

namespace password {

inline constexpr const char* kAllMarkers[] = {"dpapi:", "aesgcm:"};

namespace scheme {
extern const char* const kMarker;
// base64 text of the protected bytes; empty optional on failure.
std::optional<std::string> seal(const std::string& plain);
std::optional<std::string> open(const std::string& text);
}  // namespace scheme

}  // namespace password
