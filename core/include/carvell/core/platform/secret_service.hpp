#pragma once
// The desktop's keyring (the Secret Service on Linux, through the system's libsecret opened
// at run time). Every call may block on D-Bus or an unlock prompt: only the keyring worker
// (keyring.hpp) calls these. Windows has none (its passwords stay with the system's data
// protection), so there supported() is false.
#include <string>

namespace platform::secrets {

enum class Answer {
    Ok,           // done (or, for a lookup, found)
    NotFound,     // a lookup or delete found no item
    Unavailable,  // no library, no session bus or no service answered
    Refused,      // the service answered and did not do it (locked, prompt dismissed, no collection)
};

// One saved password: the item's label the player reads in their keyring manager, and the
// attributes it is found by (ref is the launcher file's reference).
struct Item {
    std::string label;
    std::string ref;
    std::string address;  // "host:port"
    std::string user;
};

// False where the build has no keyring to talk to.
bool supported();

// why: a short reason in words on anything but Ok.
Answer store(const Item& item, const std::string& password, std::string& why);
Answer lookup(const std::string& ref, std::string& password, std::string& why);
Answer remove(const std::string& ref, std::string& why);

}  // namespace platform::secrets
