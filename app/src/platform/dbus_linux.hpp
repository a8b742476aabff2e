#pragma once
// libdbus-1 opened at run time, so the package needs no new library: the few calls the
// launcher makes on the session bus (the file chooser portal, desktop notifications).
// Linux only.
namespace dbus_rt {

// libdbus's types as far as they are used here. DBusError and DBusMessageIter are
// caller-allocated structures of a fixed public size; these buffers are larger than both.
struct DBusConnection;
struct DBusMessage;
struct alignas(8) DBusErrorBuffer {
    const char* name;
    const char* message;
    unsigned char rest[64];
};
struct alignas(8) DBusIterBuffer {
    unsigned char bytes[256];
};
constexpr int kBusSession = 0;
constexpr int kTypeString = 's';
constexpr int kTypeUint32 = 'u';
constexpr int kTypeObjectPath = 'o';
constexpr int kTypeArray = 'a';
constexpr int kTypeVariant = 'v';
constexpr int kTypeDictEntry = 'e';
constexpr int kTypeBoolean = 'b';
constexpr int kTypeInt32 = 'i';

// The functions used, bound once per process.
struct DBus {
    void (*error_init)(DBusErrorBuffer*);
    void (*error_free)(DBusErrorBuffer*);
    unsigned (*error_is_set)(const DBusErrorBuffer*);
    DBusConnection* (*bus_get_private)(int, DBusErrorBuffer*);
    const char* (*bus_get_unique_name)(DBusConnection*);
    void (*bus_add_match)(DBusConnection*, const char*, DBusErrorBuffer*);
    void (*connection_set_exit_on_disconnect)(DBusConnection*, unsigned);
    void (*connection_close)(DBusConnection*);
    void (*connection_unref)(DBusConnection*);
    unsigned (*connection_read_write)(DBusConnection*, int);
    DBusMessage* (*connection_pop_message)(DBusConnection*);
    DBusMessage* (*connection_send_with_reply_and_block)(DBusConnection*, DBusMessage*, int, DBusErrorBuffer*);
    DBusMessage* (*message_new_method_call)(const char*, const char*, const char*, const char*);
    void (*message_unref)(DBusMessage*);
    unsigned (*message_is_signal)(DBusMessage*, const char*, const char*);
    const char* (*message_get_path)(DBusMessage*);
    void (*message_iter_init_append)(DBusMessage*, DBusIterBuffer*);
    unsigned (*message_iter_append_basic)(DBusIterBuffer*, int, const void*);
    unsigned (*message_iter_open_container)(DBusIterBuffer*, int, const char*, DBusIterBuffer*);
    unsigned (*message_iter_close_container)(DBusIterBuffer*, DBusIterBuffer*);
    unsigned (*message_iter_init)(DBusMessage*, DBusIterBuffer*);
    int (*message_iter_get_arg_type)(DBusIterBuffer*);
    void (*message_iter_get_basic)(DBusIterBuffer*, void*);
    void (*message_iter_recurse)(DBusIterBuffer*, DBusIterBuffer*);
    unsigned (*message_iter_next)(DBusIterBuffer*);
};

// libdbus once per process; nullptr when it cannot be had.
const DBus* load();

// Whether a session bus can be reached without libdbus starting one of its own (X11
// autolaunch would leave a bus behind the launcher).
bool session_bus_known();

}  // namespace dbus_rt
