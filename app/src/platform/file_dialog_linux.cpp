// The desktop's file chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser)
// on the session bus. libdbus-1 is opened at run time, so the package needs no new library:
// without it, without a session bus or without a portal, the window's own path field is used.
#include "carvell/app/file_dialog.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "dbus_linux.hpp"

namespace file_dialog {

namespace {

using namespace dbus_rt;

Answer unavailable(std::string why) {
    Answer answer;
    answer.kind = Answer::Kind::Unavailable;
    answer.detail = std::move(why);
    return answer;
}

// The portal's request path for a token: the sender's unique name without ':' and with
// '.' as '_'.
std::string request_path(std::string_view unique_name, const std::string& token) {
    // ":1.42" with token "carvell7" ends in "/1_42/carvell7". The result must equal the portal's
    // own path exactly, since signals are matched against it.
    std::string sender;
    for (char c : unique_name) {
        if (c == ':') continue;
        sender += c == '.' ? '_' : c;
    }
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

// Gives -1 for anything but a hex digit; path_from_uri tests for that before combining two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///home/p/a%20b.json" as the path "/home/p/a b.json"; empty for any other URI.
std::string path_from_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) return {};
    uri.remove_prefix(scheme.size());
    if (uri.empty() || uri.front() != '/') return {};  // a host part: not a local file
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A '%' without two hex digits after it is kept literally. Decoding is a single pass:
        // "%2541" becomes "%41", not "A".
        if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a space. UTF-8 characters come through byte by byte.
            const char c = static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
            // A NUL would cut the path short wherever it is used as a C string, so the whole URI
            // is refused.
            if (c == '\0') return {};
            path += c;
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

// Owns one private connection for one question. ask() stores it in m_bus and may return at many
// points; the destructor closes it on all of them. Call ask() once per object, as a second call
// would overwrite the connection still held.
class Portal {
public:
    explicit Portal(const DBus& d) : m_d(d) {}
    ~Portal() {
        if (!m_bus) return;
        // libdbus wants a private connection closed explicitly before its last reference is
        // dropped.
        m_d.connection_close(m_bus);
        m_d.connection_unref(m_bus);
    }
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    Answer ask(Purpose purpose, const std::string& title, const std::string& suggested_name) {
        DBusErrorBuffer error;
        m_d.error_init(&error);
        m_bus = m_d.bus_get_private(kBusSession, &error);
        if (!m_bus) return failed(error, "no session bus");
        // By default libdbus ends the process when a bus connection is lost; with this off,
        // wait_for_response sees the loss and reports it.
        m_d.connection_set_exit_on_disconnect(m_bus, 0);
        const char* unique = m_d.bus_get_unique_name(m_bus);
        // The mask keeps 31 bits, and letters and digits alone are valid in an object path
        // element. The same token goes into the expected path and the handle_token option.
        const std::string token = "carvell" + std::to_string(std::random_device{}() & 0x7fffffff);
        std::string expected = request_path(unique ? unique : "", token);
        // Listening before asking, so a quick answer is not missed.
        m_d.bus_add_match(m_bus, match_rule(expected).c_str(), &error);
        if (m_d.error_is_set(&error)) return failed(error, "cannot listen on the session bus");

        DBusMessage* call = m_d.message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                        "org.freedesktop.portal.FileChooser",
                                                        purpose == Purpose::Save ? "SaveFile" : "OpenFile");
        if (!call) return unavailable("no memory for a D-Bus message");
        append_arguments(call, purpose, title, suggested_name, token);
        // The ten seconds cover only the portal's reply naming its request object. The player's
        // choice comes later as a signal, without a time limit.
        DBusMessage* reply = m_d.connection_send_with_reply_and_block(m_bus, call, 10000, &error);
        m_d.message_unref(call);
        if (!reply) return failed(error, "no file chooser portal");
        // Copied out before the reply is released, because libdbus returns a pointer into the
        // message.
        const std::string handle = first_object_path(reply);
        m_d.message_unref(reply);
        // An older portal names its own request object.
        if (!handle.empty() && handle != expected) {
            // The first rule stays in force; wait_for_response sorts signals by path, so only the
            // new one counts.
            m_d.bus_add_match(m_bus, match_rule(handle).c_str(), &error);
            if (m_d.error_is_set(&error)) return failed(error, "cannot listen on the session bus");
            expected = handle;
        }
        return wait_for_response(expected);
    }

private:
    static std::string match_rule(const std::string& path) {
        return "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
    }

    // Builds "what: message" when libdbus gave a reason, otherwise just what. The text must be
    // copied before error_free, which releases it.
    Answer failed(DBusErrorBuffer& error, const char* what) {
        std::string why = what;
        if (m_d.error_is_set(&error) && error.message) why += std::string(": ") + error.message;
        m_d.error_free(&error);
        return unavailable(why);
    }

    void append_string(DBusIterBuffer* at, const std::string& text) {
        const char* c = text.c_str();
        // For strings libdbus takes the address of the char pointer, not the pointer itself, and
        // copies the text into the message.
        m_d.message_iter_append_basic(at, kTypeString, &c);
    }

    // An a{sv} entry holding a string or a boolean.
    void append_option(DBusIterBuffer* dict, const char* key, const std::string* text, bool flag) {
        // A non-null text makes a string option and flag is ignored; otherwise flag is sent as a
        // boolean. The signature given to the variant must match the value appended to it.
        DBusIterBuffer entry, variant;
        m_d.message_iter_open_container(dict, kTypeDictEntry, nullptr, &entry);
        m_d.message_iter_append_basic(&entry, kTypeString, &key);
        m_d.message_iter_open_container(&entry, kTypeVariant, text ? "s" : "b", &variant);
        if (text) {
            append_string(&variant, *text);
        } else {
            // A D-Bus boolean is read as 32 bits, so the address of a one-byte bool would not do.
            const unsigned value = flag ? 1 : 0;
            m_d.message_iter_append_basic(&variant, kTypeBoolean, &value);
        }
        // Containers close from the inside out: the variant into its entry, then the entry into
        // the dictionary.
        m_d.message_iter_close_container(&entry, &variant);
        m_d.message_iter_close_container(dict, &entry);
    }

    void append_arguments(DBusMessage* call, Purpose purpose, const std::string& title,
                          const std::string& suggested_name, const std::string& token) {
        // The order is fixed by the portal's method: parent window, title, options. Saving as
        // "list.json" sends handle_token, modal and current_name; with an empty name, current_name
        // is left out.
        DBusIterBuffer args, options;
        m_d.message_iter_init_append(call, &args);
        append_string(&args, "");  // no parent window: the chooser stands on its own
        append_string(&args, title);
        m_d.message_iter_open_container(&args, kTypeArray, "{sv}", &options);
        append_option(&options, "handle_token", &token, false);
        append_option(&options, "modal", nullptr, true);
        if (purpose == Purpose::Save && !suggested_name.empty()) append_option(&options, "current_name", &suggested_name, false);
        if (purpose == Purpose::Open) append_option(&options, "multiple", nullptr, false);
        m_d.message_iter_close_container(&args, &options);
    }

    std::string first_object_path(DBusMessage* reply) {
        DBusIterBuffer it;
        // An empty reply or another first type gives an empty string, and ask() then keeps the
        // path it worked out.
        if (!m_d.message_iter_init(reply, &it) || m_d.message_iter_get_arg_type(&it) != kTypeObjectPath) return {};
        const char* path = nullptr;
        m_d.message_iter_get_basic(&it, &path);
        return path ? path : "";
    }

    // The Response signal's (u response, a{sv} results): 0 and the first of "uris" is a choice.
    Answer read_response(DBusMessage* signal) {
        Answer answer;
        // Cancelled is the starting point, so a non-zero response, an unexpected type or a missing
        // "uris" all end as a cancel.
        answer.kind = Answer::Kind::Cancelled;
        DBusIterBuffer it;
        if (!m_d.message_iter_init(signal, &it) || m_d.message_iter_get_arg_type(&it) != kTypeUint32) return answer;
        std::uint32_t response = 2;
        m_d.message_iter_get_basic(&it, &response);
        if (response != 0 || !m_d.message_iter_next(&it) || m_d.message_iter_get_arg_type(&it) != kTypeArray)
            return answer;
        DBusIterBuffer dict;
        // Recursing sets dict on the first entry; past the last one the type is no longer a dict
        // entry, which ends the loop.
        for (m_d.message_iter_recurse(&it, &dict); m_d.message_iter_get_arg_type(&dict) == kTypeDictEntry;
             m_d.message_iter_next(&dict)) {
            DBusIterBuffer entry, variant, uris;
            m_d.message_iter_recurse(&dict, &entry);
            if (m_d.message_iter_get_arg_type(&entry) != kTypeString) continue;
            const char* key = nullptr;
            m_d.message_iter_get_basic(&entry, &key);
            if (!key || std::strcmp(key, "uris") != 0 || !m_d.message_iter_next(&entry) ||
                m_d.message_iter_get_arg_type(&entry) != kTypeVariant)
                continue;
            m_d.message_iter_recurse(&entry, &variant);
            if (m_d.message_iter_get_arg_type(&variant) != kTypeArray) continue;
            m_d.message_iter_recurse(&variant, &uris);
            // An empty array has no string at its start and is passed over.
            if (m_d.message_iter_get_arg_type(&uris) != kTypeString) continue;
            const char* uri = nullptr;
            m_d.message_iter_get_basic(&uris, &uri);
            answer.path = path_from_uri(uri ? uri : "");
            // A URI that gives no local path leaves the kind at Cancelled, with the reason in
            // detail.
            if (!answer.path.empty()) answer.kind = Answer::Kind::Chosen;
            else answer.detail = "the chooser named no local file";
            return answer;
        }
        return answer;
    }

    // The player may take as long as they like; a bus that goes away ends the wait.
    Answer wait_for_response(const std::string& path) {
        // Waits up to a second for traffic and returns false once disconnected. It only fills the
        // queue; the inner loop empties it.
        while (m_d.connection_read_write(m_bus, 1000)) {
            while (DBusMessage* message = m_d.connection_pop_message(m_bus)) {
                const char* at = m_d.message_get_path(message);
                // Other messages reach this connection as well and are dropped. The null test on
                // at must come before the comparison, which would otherwise read through a null
                // pointer.
                const bool ours = m_d.message_is_signal(message, "org.freedesktop.portal.Request", "Response") && at &&
                                  path == at;
                Answer answer;
                if (ours) answer = read_response(message);
                // Released after read_response, whose key and URI pointers belong to the message.
                m_d.message_unref(message);
                if (ours) return answer;
            }
        }
        return unavailable("the session bus closed before the chooser answered");
    }

    const DBus& m_d;
    DBusConnection* m_bus = nullptr;
};

}  // namespace

// Blocks the calling thread until the chooser is answered or fails. The checks run from cheapest
// to dearest, and each failure returns Unavailable with its own reason.
Answer ask(Purpose purpose, const std::string& title, const std::string& suggested_name) {
    const char* forced = std::getenv("CARVELL_FILE_DIALOG");
    if (forced && std::string_view(forced) == "field") return unavailable("CARVELL_FILE_DIALOG=field");
    // Without a session bus libdbus would try to start one (X11 autolaunch), which would
    // outlive the launcher: the window's field is asked for instead.
    if (!session_bus_known()) return unavailable("no session bus");
    const DBus* d = load();
    if (!d) return unavailable("libdbus-1 cannot be loaded");
    Portal portal(*d);
    return portal.ask(purpose, title, suggested_name);
}

}  // namespace file_dialog
