// The Secret Service through the system's libsecret, opened at run time: the program does
// not need it to start (the tarball runs where it is missing), and only the few functions
// and structures below are used, declared here as libsecret's header declares them.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "carvell/core/platform/secret_service.hpp"

namespace platform::secrets {

namespace {

// glib and libsecret types, as laid out by their headers (libsecret 0.20, glib 2.x).
struct GError {
    unsigned int domain;
    int code;
    char* message;
};
enum SecretSchemaAttributeType { SECRET_SCHEMA_ATTRIBUTE_STRING = 0 };
struct SecretSchemaAttribute {
    const char* name;
    SecretSchemaAttributeType type;
};
struct SecretSchema {
    const char* name;
    int flags;
    SecretSchemaAttribute attributes[32];
    int reserved;
    void* reserved1;
    void* reserved2;
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    void* reserved7;
};

using StoreFn = int (*)(const SecretSchema*, const char* collection, const char* label, const char* password,
                        void* cancellable, GError** error, ...);
using LookupFn = char* (*)(const SecretSchema*, void* cancellable, GError** error, ...);
using ClearFn = int (*)(const SecretSchema*, void* cancellable, GError** error, ...);
using FreeFn = void (*)(char*);
using ErrorFreeFn = void (*)(GError*);
using QuarkNameFn = const char* (*)(unsigned int);

struct Library {
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn free_password = nullptr;
    ErrorFreeFn free_error = nullptr;
    QuarkNameFn quark_name = nullptr;
    bool loaded = false;
};

template <class Fn>
bool find(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}

// Opened once, kept for the process: unloading glib is not safe.
const Library& library() {
    static Library lib;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        // glib's functions are found through libsecret's own dependencies.
        lib.loaded = find(handle, "secret_password_store_sync", lib.store) &&
                     find(handle, "secret_password_lookup_sync", lib.lookup) &&
                     find(handle, "secret_password_clear_sync", lib.clear) &&
                     find(handle, "secret_password_free", lib.free_password) &&
                     find(handle, "g_error_free", lib.free_error) && find(handle, "g_quark_to_string", lib.quark_name);
    });
    return lib;
}

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "online.carvell.Password";
        s.flags = 0;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"address", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[3] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

constexpr const char* kApplication = "carvell-online";

// Without an address, GDBus would try to start a bus through X11: a session without a bus
// has no keyring.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Whether the library can be asked at all; why says what is missing.
bool ready(std::string& why) {
    if (!session_bus_known()) {
        why = "no D-Bus session bus";
        return false;
    }
    if (!library().loaded) {
        why = "libsecret-1.so.0 is not installed";
        return false;
    }
    return true;
}

// A bus or transport failure means no service answered; anything else is a refusal.
Answer answer_of(GError* error, std::string& why, const char* refusal) {
    const Library& lib = library();
    if (error == nullptr) {
        why = refusal;
        return Answer::Refused;
    }
    const char* domain = lib.quark_name(error->domain);
    const std::string name = domain ? domain : "";
    why = error->message ? error->message : refusal;
    lib.free_error(error);
    return name == "g-dbus-error-quark" || name == "g-io-error-quark" ? Answer::Unavailable : Answer::Refused;
}

}  // namespace

bool supported() { return true; }

Answer store(const Item& item, const std::string& password, std::string& why) {
    if (!ready(why)) return Answer::Unavailable;
    GError* error = nullptr;
    const int ok = library().store(schema(), "default", item.label.c_str(), password.c_str(), nullptr, &error,
                                   "application", kApplication, "ref", item.ref.c_str(), "address",
                                   item.address.c_str(), "user", item.user.c_str(), nullptr);
    if (ok && error == nullptr) return Answer::Ok;
    return answer_of(error, why, "the keyring did not store it (locked, or the prompt was dismissed)");
}

Answer lookup(const std::string& ref, std::string& password, std::string& why) {
    if (!ready(why)) return Answer::Unavailable;
    GError* error = nullptr;
    char* found = library().lookup(schema(), nullptr, &error, "application", kApplication, "ref", ref.c_str(),
                                   nullptr);
    if (error != nullptr) {
        if (found) library().free_password(found);
        return answer_of(error, why, "the keyring did not answer");
    }
    if (found == nullptr) {
        why = "not in the keyring";
        return Answer::NotFound;
    }
    password = found;
    library().free_password(found);
    return Answer::Ok;
}

Answer remove(const std::string& ref, std::string& why) {
    if (!ready(why)) return Answer::Unavailable;
    GError* error = nullptr;
    const int removed =
        library().clear(schema(), nullptr, &error, "application", kApplication, "ref", ref.c_str(), nullptr);
    if (error != nullptr) return answer_of(error, why, "the keyring did not delete it");
    if (!removed) {
        why = "not in the keyring";
        return Answer::NotFound;
    }
    return Answer::Ok;
}

}  // namespace platform::secrets
