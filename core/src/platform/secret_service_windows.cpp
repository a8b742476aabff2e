// Windows keeps its passwords with the system's data protection (password_windows.cpp).
#include "carvell/core/platform/secret_service.hpp"

namespace platform::secrets {

bool supported() { return false; }

Answer store(const Item&, const std::string&, std::string& why) {
    why = "no keyring on this system";
    return Answer::Unavailable;
}
Answer lookup(const std::string&, std::string&, std::string& why) {
    why = "no keyring on this system";
    return Answer::Unavailable;
}
Answer remove(const std::string&, std::string& why) {
    why = "no keyring on this system";
    return Answer::Unavailable;
}

}  // namespace platform::secrets
