/*
 * Resolves the libdbus-1 functions by name into one table of pointers and checks whether the
 * environment points to a session bus. The table is filled on the first load() and shared by later
 * callers, who get a pointer to the complete set or nullptr. session_bus_known() keeps no state
 * and connects to nothing, so callers still have to handle a failed connection.
 */
#include "dbus_linux.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace dbus_rt {

namespace {

// Stores the symbol's address and returns false when it is absent, so calls can be chained with
// &&. The cast is unchecked: F must match the C signature libdbus exports.
template <typename F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

// libdbus once per process; nullptr when it cannot be had. Never closed: its threads and
// atexit handlers may outlive a dlclose.
const DBus* load() {
    // Initialisation of a local static runs once even with several threads calling. A failure is
    // kept too: after one nullptr the library is not tried again.
    static const DBus* loaded = [] () -> const DBus* {
        void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        // Static, so the pointer handed out stays valid after the lambda returns.
        static DBus d;
        const bool ok =
            bind(library, "dbus_error_init", d.error_init) && bind(library, "dbus_error_free", d.error_free) &&
            bind(library, "dbus_error_is_set", d.error_is_set) &&
            bind(library, "dbus_bus_get_private", d.bus_get_private) &&
            bind(library, "dbus_bus_get_unique_name", d.bus_get_unique_name) &&
            bind(library, "dbus_bus_add_match", d.bus_add_match) &&
            bind(library, "dbus_connection_set_exit_on_disconnect", d.connection_set_exit_on_disconnect) &&
            bind(library, "dbus_connection_close", d.connection_close) &&
            bind(library, "dbus_connection_unref", d.connection_unref) &&
            bind(library, "dbus_connection_read_write", d.connection_read_write) &&
            bind(library, "dbus_connection_pop_message", d.connection_pop_message) &&
            bind(library, "dbus_connection_send_with_reply_and_block", d.connection_send_with_reply_and_block) &&
            bind(library, "dbus_message_new_method_call", d.message_new_method_call) &&
            bind(library, "dbus_message_unref", d.message_unref) &&
            bind(library, "dbus_message_is_signal", d.message_is_signal) &&
            bind(library, "dbus_message_get_path", d.message_get_path) &&
            bind(library, "dbus_message_iter_init_append", d.message_iter_init_append) &&
            bind(library, "dbus_message_iter_append_basic", d.message_iter_append_basic) &&
            bind(library, "dbus_message_iter_open_container", d.message_iter_open_container) &&
            bind(library, "dbus_message_iter_close_container", d.message_iter_close_container) &&
            bind(library, "dbus_message_iter_init", d.message_iter_init) &&
            bind(library, "dbus_message_iter_get_arg_type", d.message_iter_get_arg_type) &&
            bind(library, "dbus_message_iter_get_basic", d.message_iter_get_basic) &&
            bind(library, "dbus_message_iter_recurse", d.message_iter_recurse) &&
            bind(library, "dbus_message_iter_next", d.message_iter_next);
        // The chain stops at the first missing symbol and leaves later pointers null, so a partly
        // filled table is withheld.
        return ok ? &d : nullptr;
    }();
    return loaded;
}

// The bus's address in the environment, or systemd's socket where libdbus looks without one.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as unset.
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks at /run/user/1000/bus, which must be a
    // socket.
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}


}  // namespace dbus_rt
