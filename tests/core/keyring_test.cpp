// Server passwords in a real Secret Service (gnome-keyring on a private session bus, set
// up by keyring_test.sh). Keyring.* expects an unlocked keyring; NoKeyring.* one that does
// not take passwords: no bus at all, a locked keyring or none that can be made. Either way
// no password may be lost, and the file holds one only when the keyring did not take it.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/keyring.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/password.hpp"
#include "carvell/core/platform/secret_service.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/ui_wake.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// g_wake is set by on_wake on whichever thread calls the waker and consumed by apply_until on the
// test's thread, both under this mutex. The flag outlasts the notification, so a wake that arrives
// while answers are being applied is kept for the next wait.
std::mutex g_wake_mutex;
std::condition_variable g_woken;
bool g_wake = false;

void on_wake() {
    std::lock_guard lock(g_wake_mutex);
    g_wake = true;
    g_woken.notify_all();
}

// Applies the worker's answers as the window does, until done() or a generous limit.
bool apply_until(ConfigManager& config, const std::function<bool()>& done) {
    // The limit is fixed once, before the loop, so a stream of wakes cannot stretch the total wait
    // past 60 seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Applying and testing come before the first wait, so a condition that already holds needs
        // no wake. Afterwards done() runs again only after a wake, so it must name something that
        // is true by the time some answer arrives. It runs without g_wake_mutex, leaving on_wake
        // free to come in meanwhile.
        apply_keyring_answers(config);
        if (done()) return true;
        std::unique_lock lock(g_wake_mutex);
        if (!g_woken.wait_until(lock, limit, [] { return g_wake; })) return false;
        // The flag is cleared under the lock and before the next round applies answers; a wake
        // after this point sets it again and causes one more round.
        g_wake = false;
        ui_wake::take();
    }
}

// Collects what the command writes to standard output, in pieces of up to 4096 bytes. The exit
// status and standard error are not looked at, and a command that cannot be started gives an empty
// string.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The item's label and attributes, as the player's keyring manager shows them.
std::string item_description(const std::string& ref) {
    // The search goes by the application and ref attributes together, so it finds the item of this
    // one reference. The text is handed to a shell, which is why the caller first checks ref with
    // is_reference: 32 lower-case hex digits need no quoting.
    const std::string search = command_output(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.SearchItems dict:string:string:application,carvell-online,ref," +
        ref);
    const auto start = search.find("object path \"");
    if (start == std::string::npos) return {};
    // 13 is the length of the marker just found, object path and its opening quote, so begin is
    // the first character of the path. The path runs to the next quote, and only the first item in
    // the reply is used.
    const auto begin = start + 13;
    const std::string item = search.substr(begin, search.find('"', begin) - begin);
    std::string text;
    for (const char* property : {"Label", "Attributes"})
        text += command_output("dbus-send --session --print-reply --dest=org.freedesktop.secrets " + item +
                               " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Item string:" +
                               property);
    return text;
}

// The password the keyring holds for ref, or "" when none.
std::string in_keyring(const std::string& ref) {
    // Every answer other than Ok becomes "", so a missing item and a failed lookup look alike
    // here. A test that must tell them apart calls lookup itself.
    std::string read, why;
    return platform::secrets::lookup(ref, read, why) == platform::secrets::Answer::Ok ? read : std::string();
}

// While one of these lives, logger::g_logger writes into m_stream. The destructor drops that
// logger before the stream it writes to goes away; it leaves g_logger empty and does not put back
// an earlier one, so two must not overlap.
class LogLines {
public:
    LogLines() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        sink->set_pattern("%l|%v");
        logger::g_logger = std::make_shared<spdlog::logger>("TEST", sink);
        // spdlog's own default level is info, which would drop debug lines before they reached the
        // stream.
        logger::g_logger->set_level(spdlog::level::debug);
    }
    ~LogLines() { logger::g_logger.reset(); }
    std::string text() const { return m_stream.str(); }
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        const std::string all = text();
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::ostringstream m_stream;
};

// Ends right after the "servers" key, so write() has to add the JSON array and the closing brace
// to make a whole file.
const char* kHeader = R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},)"
                      R"("directories":{"steam":{"path":"/x"},"game":{"path":"/y"}},"servers":)";

// One fixture under two alias names: the tests get the suite names Keyring and NoKeyring, so each
// group can be picked by name and run in the environment it expects.
class KeyringCase : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("carvell_keyring_");
        ASSERT_FALSE(dir.empty());
        // Key files for protected passwords then land in this test's own folder. It must be set
        // before the first password::protect call.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        g_servers.clear();
        // The waker is in place before the worker starts, so not even the first answer can come
        // unannounced.
        ui_wake::set_waker(on_wake);
        ASSERT_TRUE(keyring::start());
    }
    void TearDown() override {
        g_servers.clear();
        // gtest runs TearDown even when an ASSERT in SetUp failed, so dir may still be empty here.
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path file() const { return dir / "launcher.config.json"; }
    void write(const std::string& servers) { std::ofstream(file(), std::ios::binary) << kHeader << servers << "}"; }
    std::string file_text() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A missing member and one that is not a string both read as "", so an erased password and an
    // empty one count as the same to the tests.
    std::string member(ConfigManager& config, int index, const char* key) {
        json value = config.get("servers/" + std::to_string(index) + "/account/" + key);
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    std::string record_password(int index) {
        std::lock_guard lock(g_servers_mutex);
        return g_servers.at(static_cast<std::size_t>(index)).account.password;
    }
    // A start of the launcher on the file as it is now.
    ConfigManager start_again() {
        // Old records are dropped so that what a test reads next came from the file or the
        // keyring. Changes an earlier ConfigManager holds in memory are not seen unless it was
        // saved first.
        g_servers.clear();
        ConfigManager config(file().string());
        read_config_into_state(config);
        return config;
    }
    fs::path dir;
};

using Keyring = KeyringCase;
using NoKeyring = KeyringCase;

TEST_F(Keyring, TypedPasswordGoesToTheKeyringAndComesBack) {
    write(R"([{"name":"Alpha","ip":"127.0.0.1","port":"17017","account":{"username":"player","password":""}}])");
    ConfigManager config = start_again();
    ASSERT_TRUE(store_account_password(config, "127.0.0.1", "17017", "s3cret pass"));
    const std::string ref = member(config, 0, "keyring");
    ASSERT_TRUE(keyring::is_reference(ref));
    // The store only queues the work, so the test waits for the keyring to hold the text before it
    // saves and inspects the file.
    ASSERT_TRUE(apply_until(config, [&] { return in_keyring(ref) == "s3cret pass"; }));
    ASSERT_TRUE(config.save());
    const std::string saved = file_text();
    // The file is searched for the typed text and for the mark of a protected password; only the
    // reference may be there.
    EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("aesgcm:"), std::string::npos) << saved;
    EXPECT_NE(saved.find(ref), std::string::npos) << saved;
    EXPECT_FALSE(fs::exists(dir / "data" / "carvell-online" / "password.key"));

    const std::string item = item_description(ref);
    ASSERT_FALSE(item.empty());
    EXPECT_NE(item.find("\"Carvell Online: Alpha (127.0.0.1:17017)\""), std::string::npos) << item;
    for (const char* value : {"\"application\"", "\"carvell-online\"", "\"address\"", "\"127.0.0.1:17017\"",
                              "\"user\"", "\"player\""})
        EXPECT_NE(item.find(value), std::string::npos) << value << "\n" << item;

    // The next start reads it back from the keyring, on the worker.
    ConfigManager again = start_again();
    EXPECT_TRUE(record_password(0).empty());  // not read on the calling thread
    ASSERT_TRUE(apply_until(again, [&] { return !record_password(0).empty(); }));
    EXPECT_EQ(record_password(0), "s3cret pass");
    EXPECT_FALSE(passwords_kept_in_file());
}

TEST_F(Keyring, DeletingTheServerDeletesItsSecretAndUndoBringsItBack) {
    write(R"([{"name":"Beta","ip":"127.0.0.2","port":"17018","account":{"username":"p","password":""}}])");
    ConfigManager config = start_again();
    // As the login field does: the record, then the store.
    g_servers.at(0).account.password = "gone soon";
    ASSERT_TRUE(store_account_password(config, "127.0.0.2", "17018", "gone soon"));
    const std::string ref = member(config, 0, "keyring");
    ASSERT_TRUE(apply_until(config, [&] { return in_keyring(ref) == "gone soon"; }));
    std::string read, why;

    int selected = 0, config_selected = 0;
    std::optional<panel::DeletedServer> deleted;
    {
        std::lock_guard lock(g_servers_mutex);
        deleted = panel::delete_server(config, g_servers, 0, selected, config_selected);
    }
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(apply_until(config, [&] {
        // in_keyring would also give "" for a failed lookup, so the test insists on NotFound as
        // proof that the item was deleted.
        return platform::secrets::lookup(ref, read, why) == platform::secrets::Answer::NotFound;
    }));

    {
        std::lock_guard lock(g_servers_mutex);
        panel::restore_server(config, g_servers, std::move(*deleted), selected, config_selected);
    }
    ASSERT_TRUE(apply_until(config, [&] { return in_keyring(ref) == "gone soon"; }));
    // Undo stores the password under the reference it had before, not under a new one.
    EXPECT_EQ(member(config, 0, "keyring"), ref);
}

TEST_F(Keyring, ProtectedAndPlainPasswordsMoveToTheKeyringAtStart) {
    const std::string sealed = password::protect("old protected").value();
    write(R"([{"name":"One","ip":"127.0.0.3","port":"1","account":{"username":"a","password":")" + sealed +
          R"("}},{"name":"Two","ip":"127.0.0.4","port":"2","account":{"username":"b","password":"plain one"}}])");
    ConfigManager config = start_again();
    // Passwords still in the file are usable at once, before any keyring answer; only entries
    // holding just a reference have to wait.
    EXPECT_EQ(record_password(0), "old protected");
    EXPECT_EQ(record_password(1), "plain one");
    // The file's copy is emptied only when an answer has been applied, so the save below must come
    // after this wait.
    ASSERT_TRUE(apply_until(config, [&] {
        return member(config, 0, "password").empty() && member(config, 1, "password").empty();
    }));
    ASSERT_TRUE(config.save());
    const std::string saved = file_text();
    EXPECT_EQ(saved.find("aesgcm:"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("plain one"), std::string::npos) << saved;
    for (int i = 0; i < 2; ++i) {
        std::string read, why;
        ASSERT_EQ(platform::secrets::lookup(member(config, i, "keyring"), read, why), platform::secrets::Answer::Ok);
        EXPECT_EQ(read, i == 0 ? "old protected" : "plain one");
    }
    // The next start finds both in the keyring.
    ConfigManager again = start_again();
    // Each password has its own lookup and the answers may come in different wakes, so both
    // records are awaited.
    ASSERT_TRUE(apply_until(again, [&] { return !record_password(0).empty() && !record_password(1).empty(); }));
    EXPECT_EQ(record_password(0), "old protected");
    EXPECT_EQ(record_password(1), "plain one");
}

// An older launcher's password typed after a newer one moved it: the file's value wins.
TEST_F(Keyring, PasswordTypedIntoAnOlderLauncherReplacesTheKeyringsOne) {
    write(R"([{"name":"Old","ip":"127.0.0.5","port":"5","account":{"username":"u","password":""}}])");
    ConfigManager config = start_again();
    ASSERT_TRUE(store_account_password(config, "127.0.0.5", "5", "first"));
    const std::string ref = member(config, 0, "keyring");
    ASSERT_TRUE(apply_until(config, [&] { return in_keyring(ref) == "first"; }));
    // Puts a protected password beside the reference already there, the state in which the next
    // start finds two differing values.
    config.set("servers/0/account/password", password::protect("second").value());
    ASSERT_TRUE(config.save());
    ConfigManager again = start_again();
    ASSERT_TRUE(apply_until(again, [&] { return member(again, 0, "password").empty(); }));
    EXPECT_EQ(member(again, 0, "keyring"), ref);
    EXPECT_EQ(in_keyring(ref), "second");
}

TEST_F(NoKeyring, PasswordsStayInTheFileAndTheNoteComesOnce) {
    LogLines log;
    const std::string sealed = password::protect("kept protected").value();
    write(R"([{"name":"One","ip":"127.0.0.6","port":"6","account":{"username":"a","password":")" + sealed +
          R"("}},{"name":"Two","ip":"127.0.0.7","port":"7","account":{"username":"b","password":""}}])");
    ConfigManager config = start_again();
    EXPECT_EQ(record_password(0), "kept protected");
    // The migration's store and a typed one are both refused.
    ASSERT_TRUE(store_account_password(config, "127.0.0.7", "7", "typed now"));
    ASSERT_TRUE(apply_until(config, [&] {
        // The member can be unreadable or empty in between, so typed is tested before it is
        // dereferenced.
        auto typed = password::unprotect(member(config, 1, "password"));
        return passwords_kept_in_file() && typed && *typed == "typed now";
    }));
    // The migration's answer too: nothing more comes (the queue is empty once stop returns).
    keyring::stop(std::chrono::seconds(60));
    apply_keyring_answers(config);
    EXPECT_EQ(password::unprotect(member(config, 0, "password")), "kept protected");
    EXPECT_EQ(password::unprotect(member(config, 1, "password")), "typed now");
    // Two passwords were refused, yet the message may appear only once.
    EXPECT_EQ(log.count("No keyring took the password"), 1u) << log.text();
    ASSERT_TRUE(config.save());
    // The next start (without a keyring worker, as on Windows) still reads both from the file.
    g_servers.clear();
    ConfigManager again(file().string());
    read_config_into_state(again);
    EXPECT_EQ(record_password(0), "kept protected");
    EXPECT_EQ(record_password(1), "typed now");
}

}  // namespace
