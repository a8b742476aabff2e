#pragma once
// Protection of the server passwords kept in the configuration file, bound to the
// current user of this machine. Windows uses the system's data protection; elsewhere
// AES-256-GCM with a per-user key file. A protected value is a scheme marker followed
// by base64 text; a value without a marker is a plain password.
#include <optional>
#include <cstddef>
#include <string>

namespace password {

// The protected form of plain; "" for "". Empty optional when protection failed.
std::optional<std::string> protect(const std::string& plain);

// How many passwords protect has sealed in this process: each reads the key (or asks the
// system) and seeds the generator, so sealing happens once per edit, not per keystroke.
unsigned long sealCount();

// True when the value carries a protection marker (of any scheme).
bool isProtected(const std::string& stored);

// The plain password of a protected value; empty optional when it cannot be
// unprotected (another user or machine, tampered text, unknown scheme).
std::optional<std::string> unprotect(const std::string& stored);

}  // namespace password
