// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <string>

#include "carvell/app/desktop_notify.hpp"
#include "dbus_linux.hpp"

namespace desktop_notify {

namespace {

using namespace dbus_rt;

// Bounds how long send() can block on a service that does not answer.
constexpr int kReplyTimeoutMs = 5000;

Outcome not_shown(std::string why) { return Outcome{false, std::move(why)}; }

// Holds one private connection and one error buffer for a single notification. The error is
// initialised in the constructor and freed in the destructor, so failed() can read it at any point
// between. notify() is meant to be called once per object, since it overwrites m_bus.
class Bus {
public:
    explicit Bus(const DBus& d) : m_d(d) { m_d.error_init(&m_error); }
    ~Bus() {
        // Comes before the early return, because a failed connection leaves an error to free but
        // no bus to close.
        m_d.error_free(&m_error);
        if (!m_bus) return;
        m_d.connection_close(m_bus);
        m_d.connection_unref(m_bus);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Outcome notify(const Message& message) {
        m_bus = m_d.bus_get_private(kBusSession, &m_error);
        if (!m_bus) return failed("no session bus");
        // Without this libdbus would end the process if the bus went away.
        m_d.connection_set_exit_on_disconnect(m_bus, 0);
        DBusMessage* call = m_d.message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", "Notify");
        if (!call) return not_shown("no memory for a D-Bus message");
        append_arguments(call, message);
        // Waiting for the reply is what tells a delivered notification from a missing service; the
        // contents of the reply are not used.
        DBusMessage* reply = m_d.connection_send_with_reply_and_block(m_bus, call, kReplyTimeoutMs, &m_error);
        m_d.message_unref(call);
        if (!reply) return failed("no notification service");
        m_d.message_unref(reply);
        return Outcome{true, {}};
    }

private:
    Outcome failed(const char* what) {
        // Copies the message text, so the outcome stays valid after the destructor frees the
        // error.
        std::string why = what;
        if (m_d.error_is_set(&m_error) && m_error.message) why += std::string(": ") + m_error.message;
        return not_shown(why);
    }

    void append_string(DBusIterBuffer* at, const std::string& text) {
        const char* c = text.c_str();
        m_d.message_iter_append_basic(at, kTypeString, &c);
    }

    // Notify(s app_name, u replaces_id, s app_icon, s summary, s body, as actions,
    //        a{sv} hints, i expire_timeout)
    void append_arguments(DBusMessage* call, const Message& message) {
        // The values must be appended in exactly the order and types of the signature above, as
        // the service checks them against it.
        DBusIterBuffer args, actions, hints;
        m_d.message_iter_init_append(call, &args);
        append_string(&args, "Carvell Online");
        // Zero asks for a new notification instead of replacing an earlier one.
        const unsigned replaces = 0;
        m_d.message_iter_append_basic(&args, kTypeUint32, &replaces);
        append_string(&args, "carvell-online");
        append_string(&args, message.title);
        append_string(&args, message.body);
        // Opened and closed at once: an empty array must still be present for the signature to
        // match.
        m_d.message_iter_open_container(&args, kTypeArray, "s", &actions);
        m_d.message_iter_close_container(&args, &actions);
        m_d.message_iter_open_container(&args, kTypeArray, "{sv}", &hints);
        m_d.message_iter_close_container(&args, &hints);
        const int expire = -1;  // the service's own default
        m_d.message_iter_append_basic(&args, kTypeInt32, &expire);
    }

    const DBus& m_d;
    DBusErrorBuffer m_error{};
    DBusConnection* m_bus = nullptr;
};

}  // namespace

// Each call opens and closes its own connection; only the loaded library is kept between calls.
Outcome send(const Message& message) {
    if (!session_bus_known()) return not_shown("no session bus");
    const DBus* d = load();
    if (!d) return not_shown("libdbus-1 cannot be loaded");
    Bus bus(*d);
    return bus.notify(message);
}

// Nothing to undo, as send() leaves no connection open.
void close() {}

}  // namespace desktop_notify
