// The panels' decisions, without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "carvell/core/config_file.hpp"
#include "carvell/core/panels.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// Builds a Server with just its address and name set. The other fields keep their defaults, and
// later tests build on those: status starts as Unknown, and netver and the player counts start
// empty.
Server record(const std::string& ip, const std::string& port, const std::string& name = "S") {
    Server s;
    s.ip = ip;
    s.port = port;
    s.name = name;
    return s;
}

// Gives a ConfigManager loaded from the given text. The folder is gone before the function
// returns, so callers work on the document in memory; a test that saves or reloads has to keep its
// own folder, as RemovesEveryEntryNamingTheServer does. It throws when there is no folder because
// it has to return a store, and the exception fails the calling test.
ConfigManager store_with(const std::string& text) {
    const fs::path folder = make_temp_dir("carvell_panel_");
    if (folder.empty()) throw std::runtime_error("no temporary folder");
    const fs::path file = folder / "launcher.config.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still be open, perhaps with the text in its buffer, when the ConfigManager
    // reads the file.
    std::ofstream(file, std::ios::binary) << text;
    ConfigManager config(file.string());
    fs::remove_all(folder);
    return config;
}

TEST(AddDialog, AddressChecks) {
    std::vector<Server> servers;
    // The one listed server is what the duplicate cases collide with. An empty port counts as
    // 17017, so its address with no port is refused, while the same address with 17018 is a
    // different server and is accepted.
    servers.push_back(record("10.0.0.2", "17017"));
    struct Case {
        const char* ip;
        const char* port;
        bool disabled;
    };
    const Case cases[] = {
        {"10.0.0.1", "", false},      {"300.1.1.1", "", true},     {"10.0.0", "", true},
        {"10.0.0.1.5", "", true},     {"localhost", "", false},     {" 10.0.0.1", "", true},
        {"10.0.0.1 ", "", true},      {"", "", true},              {"10.0.0.2", "", true},
        {"10.0.0.2", "17017", true},  {"10.0.0.2", "17018", false}, {"10.0.0.1", "abc", true},
        {"::1", "", true},            {"1.2.3.4\n", "", true},
        // Octal and other forms the resolver would read its own way.
        {"0177.0.0.1", "", true},     {"010.010.010.010", "", true}, {"127.1", "", true},
        {"0x7f.0.0.1", "", true},     {"255.255.255.255", "", false}, {"0.0.0.0", "", false},
        // Ports: decimal 1 to 65535 only; 82553 is 17017 + 65536, which a resolver wraps.
        {"10.0.0.1", "1", false},     {"10.0.0.1", "65535", false}, {"10.0.0.1", "0", true},
        {"10.0.0.1", "65536", true},  {"10.0.0.1", "82553", true},  {"10.0.0.2", "017017", true},
        {"10.0.0.1", "017017", true}, {"10.0.0.1", "+80", true},    {"10.0.0.1", " 80", true},
    };
    for (const auto& c : cases) {
        auto check = panel::check_add_dialog(c.ip, c.port, servers);
        EXPECT_EQ(check.disable_continue, c.disabled) << "'" << c.ip << "' port '" << c.port << "'";
    }
    // An empty port field yields the default port. Text that is not a valid port comes back
    // unchanged in effective_port, so a caller has to look at port_valid before using it.
    EXPECT_EQ(panel::check_add_dialog("1.1.1.1", "", servers).effective_port, "17017");
    EXPECT_EQ(panel::check_add_dialog("1.1.1.1", "abc", servers).effective_port, "abc");
    EXPECT_FALSE(panel::check_add_dialog("1.1.1.1", "abc", servers).port_valid);
}

// Pins which message explains a disabled Continue button. The address is judged before the port,
// so when both are wrong the address is named; an empty address gives no reason of its own and
// lets a bad port show. A duplicate is reported with the port empty as well as typed out.
TEST(AddDialog, ReasonContinueIsDisabled) {
    std::vector<Server> servers;
    servers.push_back(record("10.0.0.2", "17017"));
    using R = panel::AddDialogReason;
    struct Case {
        const char* ip;
        const char* port;
        R reason;
    };
    const Case cases[] = {
        // Nothing typed yet, or nothing wrong.
        {"", "", R::None},
        {"10.0.0.1", "", R::None},
        {"10.0.0.1", "17017", R::None},
        {"10.0.0.2", "17018", R::None},
        // The address.
        {"10177.0.0.1", "", R::InvalidAddress},
        {"10.0.0", "", R::InvalidAddress},
        {"0177.0.0.1", "", R::InvalidAddress},
        {"localhost", "", R::None},  // host names are addresses too
        {"bad host", "", R::InvalidAddress},
        {"10177.0.0.1", "299999", R::InvalidAddress},  // the first field's reason
        // The port, with or without an address.
        {"10.0.0.1", "299999", R::InvalidPort},
        {"10.0.0.1", "0", R::InvalidPort},
        {"10.0.0.1", "65536", R::InvalidPort},
        {"10.0.0.1", "017017", R::InvalidPort},
        {"", "299999", R::InvalidPort},
        // The same server, also through the default port.
        {"10.0.0.2", "", R::Duplicate},
        {"10.0.0.2", "17017", R::Duplicate},
    };
    for (const auto& c : cases) {
        const auto check = panel::check_add_dialog(c.ip, c.port, servers);
        EXPECT_EQ(check.reason, c.reason) << "'" << c.ip << "' port '" << c.port << "'";
        // The implication runs one way only. A reason always means Continue is disabled, but an
        // empty address disables it with reason None, as the first case here and the empty row in
        // AddressChecks show together.
        if (c.reason != R::None) {
            EXPECT_TRUE(check.disable_continue) << "'" << c.ip << "' port '" << c.port << "'";
        }
    }
    EXPECT_STREQ(panel::add_dialog_reason_text(R::None), "");
    EXPECT_STREQ(panel::add_dialog_reason_text(R::InvalidAddress), "Invalid address");
    EXPECT_STREQ(panel::add_dialog_reason_text(R::InvalidPort), "Port must be a number from 1 to 65535");
    EXPECT_STREQ(panel::add_dialog_reason_text(R::Duplicate), "This server is already in your list");
}

// The filter takes a code point, not a byte, so digits outside ASCII can be told apart from 0 to
// 9. The slash is among the refused characters because it sits directly before '0' in ASCII, where
// an off-by-one range check would let it in.
TEST(AddDialog, PortTakesDigitsOnly) {
    for (unsigned c : {'0', '5', '9'}) EXPECT_TRUE(panel::is_port_character(c)) << c;
    // 0x0660 and 0xFF11 are digits of other scripts.
    for (unsigned c : {unsigned{'.'}, unsigned{'+'}, unsigned{'-'}, unsigned{'*'}, unsigned{'/'}, unsigned{'a'},
                       unsigned{'e'}, unsigned{' '}, 0x0660u, 0xFF11u})
        EXPECT_FALSE(panel::is_port_character(c)) << c;
}

TEST(AddDialog, AddsRecordAndEntry) {
    // Three starting shapes of the document: no servers member, an object where an array belongs,
    // and an array that already holds an entry. In each case the member must end up as an array
    // with the new entry last.
    for (const char* servers_member : {"", R"(,"servers":{"0":{}})", R"(,"servers":[{"ip":"9.9.9.9"}])"}) {
        ConfigManager config = store_with(std::string(R"({"version":"1.0.0")") + servers_member + "}");
        std::vector<Server> servers;
        ASSERT_TRUE(panel::add_server(config, servers, "", "10.0.0.1", "17017"));
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].name, "New server");
        EXPECT_EQ(servers[0].status, Status::Unknown);
        EXPECT_EQ(servers[0].netver, "");
        json list = config.get("servers");
        ASSERT_TRUE(list.is_array()) << servers_member;
        const json& entry = list.back();
        EXPECT_EQ(entry, json::parse(R"({"name":"New server","desc":"","ip":"10.0.0.1","port":"17017","netver":"",
            "players":"","max_players":"","version":"","account":{"username":"","password":""},
            "settings":{"laa":true,"hash_warning":false}})"));
        // The lookup must agree with the place of the append. With one entry already in the array
        // the size becomes 2 and the new server is found at index 1.
        EXPECT_EQ(find_server_index_by_ip(config, "10.0.0.1", "17017"), static_cast<int>(list.size()) - 1);
    }
}

TEST(AddDialog, DocumentThatCannotTakeTheEntryKeepsTheRecord) {
    ConfigManager config = store_with(R"({"servers":[1,2,"x"]})");
    // servers/3 is appended as an object, so force a failure with a non-object document root instead.
    ConfigManager broken = store_with(R"([1,2])");
    std::vector<Server> servers;
    // The return value speaks for the configuration entry alone. The document root is an array, so
    // no servers member can be added and the result is false, yet the record is already in the
    // in-memory list and stays there.
    EXPECT_FALSE(panel::add_server(broken, servers, "n", "1.1.1.1", "1"));
    EXPECT_EQ(servers.size(), 1u);
    // Array elements that are not objects do not block the append; the new entry simply goes
    // behind them.
    EXPECT_TRUE(panel::add_server(config, servers, "m", "1.1.1.2", "1"));
}

// Two indexes follow a deletion together. If either one is the deleted row, both become -1:
// deleting 1 with selections 3 and 1 clears both. Otherwise an index behind the deleted row drops
// by one, so deleting 1 turns 3 into 2, and an index in front of it or a -1 stays as it is.
TEST(DeleteServer, SelectionUpdates) {
    struct Case {
        int deleted, selected, config_selected, want_selected, want_config;
    };
    const Case cases[] = {
        {1, 3, 3, 2, 2}, {5, 3, -1, 3, -1}, {3, 3, 1, -1, -1}, {1, 3, 1, -1, -1},
        {0, -1, 2, -1, 1}, {2, -1, -1, -1, -1}, {4, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int selected = c.selected, config_selected = c.config_selected;
        panel::update_selection_after_delete(c.deleted, selected, config_selected);
        EXPECT_EQ(selected, c.want_selected) << c.deleted << "," << c.selected << "," << c.config_selected;
        EXPECT_EQ(config_selected, c.want_config) << c.deleted << "," << c.selected << "," << c.config_selected;
    }
}

// Stepping stops at the ends and does not wrap. From no selection, or from an index past the end
// such as 5 of 3, a step down lands on the first row and a step up on the last. An empty list
// gives -1.
TEST(ServerList, StepSelection) {
    struct Case {
        int selected, step, count, want;
    };
    const Case cases[] = {
        {-1, 1, 3, 0}, {-1, -1, 3, 2}, {0, 1, 3, 1}, {2, 1, 3, 2}, {0, -1, 3, 0},
        {1, -1, 3, 0}, {-1, 1, 0, -1}, {5, 1, 3, 0}, {5, -1, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::step_selection(c.selected, c.step, c.count), c.want) << c.selected << "," << c.step << "," << c.count;
}

// List positions and array positions differ here: the file holds A's entry twice and has none for
// C. Deletion therefore has to match entries by address and port, since erasing by list index
// would remove one of A's entries when B is deleted.
TEST(DeleteServer, RemovesItsOwnEntryOnly) {
    ConfigManager config = store_with(R"({"servers":[{"ip":"1.1.1.1","port":"1"},{"ip":"1.1.1.1","port":"1"},
        {"ip":"1.1.1.1","port":"2"}]})");
    std::vector<Server> servers;
    servers.push_back(record("1.1.1.1", "1", "A"));
    servers.push_back(record("1.1.1.1", "2", "B"));
    servers.push_back(record("7.7.7.7", "1", "C"));  // no entry in the file
    int selected = 2, config_selected = -1;
    // Deletes B at index 1. C moves from row 2 to row 1 and the selection follows it, while the
    // file goes from three entries to two, both of them A's.
    panel::delete_server(config, servers, 1, selected, config_selected);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].name, "C");
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(config.get("servers").size(), 2u);
    EXPECT_EQ(find_server_index_by_ip(config, "1.1.1.1", "2"), -1);
    // C has no entry, so the array keeps its two entries. C was also the selected row, which
    // clears the selection.
    panel::delete_server(config, servers, 1, selected, config_selected);
    EXPECT_EQ(config.get("servers").size(), 2u);
    EXPECT_EQ(selected, -1);
    panel::delete_server(config, servers, 7, selected, config_selected);  // out of range: nothing
    EXPECT_EQ(servers.size(), 1u);
}

TEST(DeleteServer, RemovesEveryEntryNamingTheServer) {
    // This test saves and loads again, so it keeps its folder until the end and does not use
    // store_with.
    const fs::path folder = make_temp_dir("carvell_panel_dup_");
    ASSERT_FALSE(folder.empty()) << "no temporary folder";
    const fs::path file = folder / "launcher.config.json";
    std::ofstream(file, std::ios::binary) << R"({"servers":[{"ip":"1.1.1.1"},{"ip":"1.1.1.2"},
        {"ip":"1.1.1.1","port":"17017","name":"again"},{"ip":"1.1.1.1","port":"17018"}]})";
    ConfigManager config(file.string());
    std::vector<Server> servers;
    servers.push_back(record("1.1.1.1", "17017", "A"));
    servers.push_back(record("1.1.1.2", "17017", "B"));
    servers.push_back(record("1.1.1.1", "17018", "C"));
    int selected = 0, config_selected = -1;
    // An entry without a port counts as 17017, so both the first and the third entry name server A
    // and both go. The entry with port 17018 shares the address but is another server and stays.
    panel::delete_server(config, servers, 0, selected, config_selected);
    EXPECT_EQ(config.get("servers"), json::parse(R"([{"ip":"1.1.1.2"},{"ip":"1.1.1.1","port":"17018"}])"));
    ASSERT_TRUE(config.save());
    EXPECT_EQ(ConfigManager(file.string()).get("servers").size(), 2u) << "the duplicate does not come back";
    fs::remove_all(folder);
}

// Three records and their entries, B with a login and a second (duplicate) entry behind C.
struct UndoFixture {
    // The stored password text differs from the one in the record, and "extra" has no counterpart
    // set in the record. An undo that rebuilt the entry from the record, instead of putting the
    // saved JSON back, would therefore not match the snapshot.
    ConfigManager config = store_with(R"({"servers":[{"name":"A","ip":"1.1.1.1","port":"1"},
        {"name":"B","ip":"1.1.1.2","port":"1","account":{"username":"bob","password":"sealed"},"extra":[1,2]},
        {"name":"C","ip":"1.1.1.3","port":"1"},{"name":"B again","ip":"1.1.1.2","port":"1"}]})");
    std::vector<Server> servers;
    // Copy of the whole configuration before any deletion, taken with an empty path in the
    // constructor. Tests compare against it to show that delete followed by restore leaves the
    // file's content unchanged.
    json document;
    UndoFixture() {
        servers.push_back(record("1.1.1.1", "1", "A"));
        servers.push_back(record("1.1.1.2", "1", "B"));
        servers.push_back(record("1.1.1.3", "1", "C"));
        servers[1].account = {"bob", "secret"};
        servers[1].settings.laa = true;
        document = config.get("");
    }
};

TEST(UndoDelete, RestoresRecordLoginAndEntriesInTheirPlaces) {
    UndoFixture f;
    const std::uint64_t old_id = f.servers[1].id;
    f.servers[1].image.setIcon("icon", 4);
    // Makes the icon look as if its decoding had already been requested. Restoring has to break
    // this equality, otherwise the check further down on the two values fails.
    f.servers[1].image.decode_requested = f.servers[1].image.icon_generation;
    int selected = 1, config_selected = 1;
    auto deleted = panel::delete_server(f.config, f.servers, 1, selected, config_selected);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->index, 1);
    EXPECT_EQ(panel::deleted_text(*deleted), "Deleted B.");
    ASSERT_EQ(deleted->entries.size(), 2u);
    EXPECT_EQ(deleted->entries[0].first, 1u);
    // The saved positions are those in the array before anything was removed. Counted after the
    // first removal, the duplicate would be at 2 instead of 3.
    EXPECT_EQ(deleted->entries[1].first, 3u);
    ASSERT_EQ(f.servers.size(), 2u);
    EXPECT_EQ(f.config.get("servers").size(), 2u);

    // The saved deletion is moved in, so it can be used for one restore only. Entries go back in
    // ascending order: inserting at 1 gives A, B, C, and inserting at 3 then puts the duplicate
    // behind C, which is the original order.
    EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected), 1);
    ASSERT_EQ(f.servers.size(), 3u);
    const Server& back = f.servers[1];
    EXPECT_EQ(back.name, "B");
    EXPECT_EQ(back.account.username, "bob");
    EXPECT_EQ(back.account.password, "secret");
    EXPECT_TRUE(back.settings.laa);
    EXPECT_NE(back.id, old_id) << "a new record to the poller and the icon textures";
    EXPECT_NE(back.image.decode_requested, back.image.icon_generation) << "its icon is decoded again";
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(config_selected, 1);
    EXPECT_EQ(f.config.get(""), f.document) << "the file's entries as they were, in their places";
    EXPECT_EQ(find_server_index_by_ip(f.config, "1.1.1.2", "1"), 1);
}

// A selection cleared by the delete comes back with the restore, and only the one of the two that
// pointed at the row: selections 1 and -1 both become -1, then 1 and -1 again. A row chosen in the
// meantime takes precedence and is merely shifted if it lies at or behind the restored place.
TEST(UndoDelete, SelectionsAfterRestore) {
    struct Case {
        int deleted, selected, config_selected;  // before the delete
        int changed_selected;                    // set between delete and restore (-2: unchanged)
        int want_selected, want_config;
    };
    const Case cases[] = {
        {1, 1, -1, -2, 1, -1},  // the deleted row is selected again
        {1, -1, 1, -2, -1, 1},
        {1, 2, -1, -2, 2, -1},  // a row behind it keeps its record
        {2, 0, 0, -2, 0, 0},    // one in front stays
        {1, 1, -1, 0, 0, -1},   // the player chose another row meanwhile: kept
        {0, 0, -1, 1, 2, -1},   // ... behind the restored one
    };
    for (const auto& c : cases) {
        UndoFixture f;
        int selected = c.selected, config_selected = c.config_selected;
        auto deleted = panel::delete_server(f.config, f.servers, c.deleted, selected, config_selected);
        ASSERT_TRUE(deleted);
        // The marker is -2 because -1 is itself a meaningful selection. In the last case deleting
        // row 0 clears the selection, row 1 is then chosen, and restoring at 0 pushes that choice
        // to 2.
        if (c.changed_selected != -2) selected = c.changed_selected;
        panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected);
        EXPECT_EQ(selected, c.want_selected) << c.deleted << "," << c.selected << "," << c.config_selected;
        EXPECT_EQ(config_selected, c.want_config) << c.deleted << "," << c.selected << "," << c.config_selected;
    }
}

TEST(UndoDelete, ListChangedMeanwhile) {
    {
        // The last record deleted, then another: the first one back lands at the end.
        UndoFixture f;
        int selected = -1, config_selected = -1;
        auto deleted_c = panel::delete_server(f.config, f.servers, 2, selected, config_selected);
        auto deleted_a = panel::delete_server(f.config, f.servers, 0, selected, config_selected);
        ASSERT_TRUE(deleted_c && deleted_a);
        // C was at index 2, but only B is left, so the place is limited to the end of the list and
        // the result is 1. Callers should use the returned index, not the one saved at deletion.
        EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted_c), selected, config_selected), 1);
        ASSERT_EQ(f.servers.size(), 2u);
        EXPECT_EQ(f.servers[0].name, "B");
        EXPECT_EQ(f.servers[1].name, "C");
        // The array is limited separately from the list. It still holds B and B's duplicate, so
        // C's saved position 2 is exactly its end and C lands behind both.
        EXPECT_EQ(f.config.get("servers"), json::parse(R"([
            {"name":"B","ip":"1.1.1.2","port":"1","account":{"username":"bob","password":"sealed"},"extra":[1,2]},
            {"name":"B again","ip":"1.1.1.2","port":"1"},{"name":"C","ip":"1.1.1.3","port":"1"}])"));
    }
    {
        // A server added meanwhile stays where it is; the restored one goes back to its place.
        UndoFixture f;
        int selected = -1, config_selected = -1;
        auto deleted = panel::delete_server(f.config, f.servers, 1, selected, config_selected);
        ASSERT_TRUE(deleted);
        ASSERT_TRUE(panel::add_server(f.config, f.servers, "D", "1.1.1.4", "1"));
        // After the add the array holds A, C, D. Inserting B at 1 and its duplicate at 3 gives A,
        // B, C, duplicate, D, so D is at array index 4 although its list index is 3.
        EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected), 1);
        ASSERT_EQ(f.servers.size(), 4u);
        EXPECT_EQ(f.servers[1].name, "B");
        EXPECT_EQ(f.servers[3].name, "D");
        // B's duplicate entry stood in front of D's place too.
        EXPECT_EQ(find_server_index_by_ip(f.config, "1.1.1.2", "1"), 1);
        EXPECT_EQ(f.config.get("servers/3/name"), "B again");
        EXPECT_EQ(find_server_index_by_ip(f.config, "1.1.1.4", "1"), 4);
    }
    {
        // Every other record gone, and the servers array with them: it comes back as the only one.
        UndoFixture f;
        int selected = -1, config_selected = -1;
        auto deleted = panel::delete_server(f.config, f.servers, 1, selected, config_selected);
        ASSERT_TRUE(deleted);
        f.servers.clear();
        f.config.erase("servers");
        // The servers array is created again when it is missing. The saved positions 1 and 3 lie
        // past its end, so the two entries land at 0 and 1 in their old order.
        EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected), 0);
        ASSERT_EQ(f.servers.size(), 1u);
        ASSERT_EQ(f.config.get("servers").size(), 2u);
        EXPECT_EQ(f.config.get("servers/0/account/username"), "bob");
        EXPECT_EQ(find_server_index_by_ip(f.config, "1.1.1.2", "1"), 0);
    }
    {
        // Added again through the dialog meanwhile: the restore would list it twice, so it is refused.
        UndoFixture f;
        int selected = -1, config_selected = -1;
        auto deleted = panel::delete_server(f.config, f.servers, 1, selected, config_selected);
        ASSERT_TRUE(deleted);
        ASSERT_TRUE(panel::add_server(f.config, f.servers, "B new", "1.1.1.2", "1"));
        const json before = f.config.get("");
        // Refusal is reported as -1 and must leave both sides alone: the list keeps A, C and the
        // newly added server, and the document equals the copy taken just before the call.
        EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected), -1);
        EXPECT_EQ(f.servers.size(), 3u);
        EXPECT_EQ(f.config.get(""), before);
    }
}

TEST(UndoDelete, RecordWithoutEntry) {
    UndoFixture f;
    f.servers.push_back(record("7.7.7.7", "1", "No entry"));
    int selected = -1, config_selected = -1;
    auto deleted = panel::delete_server(f.config, f.servers, 3, selected, config_selected);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->entries.empty());
    // With no saved entries the restore changes the list alone and still succeeds, so an empty
    // entries vector is not a failure.
    EXPECT_EQ(panel::restore_server(f.config, f.servers, std::move(*deleted), selected, config_selected), 3);
    EXPECT_EQ(f.config.get(""), f.document);
    // The restore brought the list back to four records, so index 4 is one past the end. The
    // delete then returns an empty result, which callers have to test before using it.
    EXPECT_FALSE(panel::delete_server(f.config, f.servers, 4, selected, config_selected)) << "out of range";
}

TEST(UndoDelete, OfferedForTenSeconds) {
    using std::chrono::milliseconds;
    panel::DeletedServer deleted;
    // The current time is passed in as an argument, so the ten seconds can be tested from a fixed
    // made-up moment without waiting. The offer includes 9999 ms and ends at exactly 10000 ms.
    deleted.deleted_at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Case {
        milliseconds after;
        bool offered;
    };
    const Case cases[] = {{milliseconds(0), true}, {milliseconds(9999), true}, {milliseconds(10000), false},
                          {milliseconds(60000), false}};
    for (const auto& c : cases)
        EXPECT_EQ(panel::undo_offered(deleted, deleted.deleted_at + c.after), c.offered) << c.after.count();
    // A line break in a name becomes a space, which keeps the message on a single line.
    deleted.record.name = "Line\nbreak";
    EXPECT_EQ(panel::deleted_text(deleted), "Deleted Line break.");
}

TEST(ServerListCells, UnknownFields) {
    Server s = record("", "");
    EXPECT_EQ(panel::or_unknown(s.ip), "?");
    EXPECT_EQ(panel::players_text(s), "?/?");
    s.players = "12";
    s.max_players = "32";
    EXPECT_EQ(panel::players_text(s), "12/32");
}

// An empty list is decided before the index is looked at, so index 0 is allowed there. A netver of
// "?" means the details are still being fetched; an empty netver does not, and shows the details
// with unknown values.
TEST(InfoPanel, States) {
    std::vector<Server> none;
    EXPECT_EQ(panel::info_state(none, 0), panel::InfoState::NoServers);
    std::vector<Server> servers;
    servers.push_back(record("1.1.1.1", "1"));
    servers[0].netver = "?";
    EXPECT_EQ(panel::info_state(servers, 0), panel::InfoState::Fetching);
    EXPECT_EQ(panel::info_state(servers, -1), panel::InfoState::NoSelection);
    servers[0].netver = "1.0";
    EXPECT_EQ(panel::info_state(servers, 0), panel::InfoState::Details);
    servers[0].netver = "";
    EXPECT_EQ(panel::info_state(servers, 0), panel::InfoState::Details);
}

// With netver still "?", the status decides between the two texts: Offline shows the offline
// state, and going back to Unknown shows fetching again. No selection wins over both. The reason
// is flattened to one line and may be empty.
TEST(InfoPanel, OfflineReplacesTheFetchingText) {
    std::vector<Server> servers;
    servers.push_back(record("1.1.1.1", "1"));
    servers[0].netver = "?";
    servers[0].status = Status::Offline;
    EXPECT_EQ(panel::info_state(servers, 0), panel::InfoState::Offline);
    EXPECT_EQ(panel::offline_reason_text(servers[0]), "");
    servers[0].reason = "refused\nby peer";
    EXPECT_EQ(panel::offline_reason_text(servers[0]), "refused by peer");
    servers[0].status = Status::Unknown;
    EXPECT_EQ(panel::info_state(servers, 0), panel::InfoState::Fetching);
    servers[0].status = Status::Offline;
    EXPECT_EQ(panel::info_state(servers, -1), panel::InfoState::NoSelection);
}

TEST(ServerListCells, StatusTooltip) {
    const auto now = std::chrono::steady_clock::now();
    Server s = record("1.1.1.1", "1");
    auto tip = panel::status_tooltip(s, now);
    EXPECT_EQ(tip.status, "Unknown");
    EXPECT_EQ(tip.detail, "");
    EXPECT_EQ(tip.updated, "not updated yet");
    s.status = Status::Online;
    s.latency_ms = 37;
    // Ages are cut down to whole seconds, so 2500 ms reads as 2 s.
    s.updated = now - std::chrono::milliseconds(2500);
    tip = panel::status_tooltip(s, now);
    EXPECT_EQ(tip.status, "Online");
    EXPECT_EQ(tip.detail, "Latency: 37 ms");
    EXPECT_EQ(tip.updated, "updated 2 s ago");
    s.status = Status::Offline;
    s.reason = std::string(100000, 'r');
    tip = panel::status_tooltip(s, now);
    EXPECT_EQ(tip.status, "Offline");
    // The reason replaces the latency as the detail once the server is offline. Its length is
    // limited, so a very long error cannot blow up the tooltip.
    EXPECT_EQ(tip.detail, std::string(panel::kMaxSingleLineGlyphs, 'r') + panel::kEllipsis);
}

// Every character 10 wide, except "W" (20) and "i" (5).
float test_advance(unsigned c) { return c == 'W' ? 20.0f : c == 'i' ? 5.0f : 10.0f; }

// Only the name is shortened, here to 64 characters and an ellipsis, because the address and port
// tell apart servers with similar names.
TEST(Settings, LongNameKeepsTheAddressInItsLabel) {
    Server s = record("1.2.3.4", "17017", std::string(5000, 'n'));
    EXPECT_EQ(panel::settings_server_label(s), std::string(64, 'n') + panel::kEllipsis + " (1.2.3.4:17017)");
    s.name = "Clan ## Two";
    EXPECT_EQ(panel::settings_server_label(s), "Clan ## Two (1.2.3.4:17017)");
}

TEST(Settings, LabelCutToWidthKeepsThePort) {
    Server s = record("1.2.3.4", "17017", std::string(40, 'n'));
    const std::string address = " (1.2.3.4:17017)";  // 16 characters, 160 wide
    const std::string whole = std::string(40, 'n') + address;
    // 40 characters of name and 16 of address at 10 each make exactly 560, so a label that just
    // fills the width is left whole.
    EXPECT_EQ(panel::settings_server_label(s, 560, test_advance), whole);
    // The name gives way: 300 leaves 140 for it, 13 characters and the ellipsis.
    EXPECT_EQ(panel::settings_server_label(s, 300, test_advance), std::string(13, 'n') + panel::kEllipsis + address);
    // Too narrow for the address as well: the whole label is cut.
    EXPECT_EQ(panel::settings_server_label(s, 100, test_advance), std::string(9, 'n') + panel::kEllipsis);
    // A line break becomes a space here too. The two bytes of the last letter are one UTF-8
    // character and have to stay together.
    s.name = "Clan\n\xc3\xa9";
    EXPECT_EQ(panel::settings_server_label(s, 1000, test_advance), "Clan \xc3\xa9" + address);
}

// The offset is the smaller of 30 percent of the space and what the page leaves free, and never
// below zero. For 400 and 300 that is the smaller of 120 and 100.
TEST(Settings, PageStartsLowerOnlyWhenItFits) {
    EXPECT_FLOAT_EQ(panel::page_top_offset(1000, 300), 300);  // 30%
    EXPECT_FLOAT_EQ(panel::page_top_offset(400, 300), 100);   // what is left
    EXPECT_FLOAT_EQ(panel::page_top_offset(300, 400), 0);     // too tall: it scrolls from the top
}

// The tooltip goes below the row when it fits there: 120 plus 150 ends at 270, within 600.
// Otherwise it goes above, and its edge touches the row without covering it.
TEST(Tooltips, BelowTheRowOrAboveItNeverOverIt) {
    const panel::Rect row{10, 100, 50, 120};
    // Room below.
    panel::Rect at = panel::row_tooltip_rect(row, 200, 150, 800, 600);
    EXPECT_FLOAT_EQ(at.x0, 10);
    EXPECT_FLOAT_EQ(at.y0, 120);
    EXPECT_FLOAT_EQ(at.y1, 270);
    // Near the bottom: above.
    const panel::Rect low{10, 500, 50, 520};
    at = panel::row_tooltip_rect(low, 200, 150, 800, 600);
    // Below would end at 520 plus 150, which is 670 and past the bottom, so the lower edge sits on
    // the row's top instead.
    EXPECT_FLOAT_EQ(at.y1, 500);
    // Fits on neither side: the roomier side, still clear of the row.
    at = panel::row_tooltip_rect(low, 200, 700, 800, 600);
    // A height of 700 fits nowhere. This row has 500 above and 80 below, so above wins; the next
    // one has 100 above and 480 below, so below wins.
    EXPECT_FLOAT_EQ(at.y1, 500);
    at = panel::row_tooltip_rect(row, 200, 700, 800, 600);
    EXPECT_FLOAT_EQ(at.y0, 120);
    // Kept on screen sideways.
    at = panel::row_tooltip_rect({700, 100, 790, 120}, 200, 50, 800, 600);
    // Starting at the row's left edge it would reach 900, so it is moved left until it ends at the
    // screen's edge.
    EXPECT_FLOAT_EQ(at.x1, 800);
}

TEST(InfoPanel, Texts) {
    Server s = record("1.1.1.1", "1");
    auto empty = panel::info_texts(s);
    EXPECT_EQ(empty.version, "Version: ?");
    EXPECT_EQ(empty.netver, "NetVer: ?");
    EXPECT_EQ(empty.players, "Players: ?/?");
    s.players = "12";
    s.max_players = "32";
    s.version = "11";
    s.netver = "1.0";
    auto full = panel::info_texts(s);
    EXPECT_EQ(full.players, "Players: 12/32");
    EXPECT_EQ(full.version, "Version: 11");
    EXPECT_EQ(full.netver, "NetVer: 1.0");
}

// The picture keeps its aspect ratio, is centred and may hang over the window, so no bare strip
// remains. At 1920 by 600 the full width needs a height of 1080, and the surplus 480 is split into
// 240 above and 240 below.
TEST(Frame, BackgroundCoversTheWindow) {
    struct Case {
        float w, h, x0, y0, x1, y1;
    };
    const float a = 16.0f / 9.0f;
    const Case cases[] = {
        {1280, 720, 0, 0, 1280, 720},
        {1280, 1024, (1280 - 1024 * a) / 2, 0, (1280 + 1024 * a) / 2, 1024},
        {1920, 600, 0, -240, 1920, 840},
    };
    for (const auto& c : cases) {
        auto r = panel::background_rect(c.w, c.h, a);
        EXPECT_NEAR(r.x0, c.x0, 0.01);
        EXPECT_NEAR(r.y0, c.y0, 0.01);
        EXPECT_NEAR(r.x1, c.x1, 0.01);
        EXPECT_NEAR(r.y1, c.y1, 0.01);
    }
}

// A first argument of -1 disables both buttons. Otherwise page 0 offers only the right button and
// page 1 only the left, so the pages end there.
TEST(Settings, LabelAndPageButtons) {
    EXPECT_EQ(panel::settings_server_label(record("1.2.3.4", "17017", "A")), "A (1.2.3.4:17017)");
    auto none = panel::page_buttons(-1, 0);
    EXPECT_FALSE(none.left_enabled);
    EXPECT_FALSE(none.right_enabled);
    auto first = panel::page_buttons(0, 0);
    EXPECT_FALSE(first.left_enabled);
    EXPECT_TRUE(first.right_enabled);
    auto second = panel::page_buttons(2, 1);
    EXPECT_TRUE(second.left_enabled);
    EXPECT_FALSE(second.right_enabled);
}

TEST(Footer, ViewToggles) {
    panel::ViewFlags flags;
    panel::settle_main_view(flags);
    EXPECT_TRUE(flags.main);
    panel::press_server_list_toggle(flags);
    EXPECT_TRUE(flags.server_list);
    EXPECT_FALSE(flags.main);
    panel::press_settings_toggle(flags);  // straight from the list to settings
    EXPECT_TRUE(flags.settings);
    EXPECT_FALSE(flags.server_list);
    panel::press_settings_toggle(flags);  // highlighted toggle again: back to main
    // settle_main_view turns the main view on when no other view is open. It has to run after the
    // toggle is pressed, since the main view is checked only after that call.
    panel::settle_main_view(flags);
    EXPECT_FALSE(flags.settings);
    EXPECT_TRUE(flags.main);
}

TEST(Footer, MainButtonAndProgress) {
    EXPECT_EQ(panel::main_button(false, false), panel::MainButton::Play);
    EXPECT_EQ(panel::main_button(true, false), panel::MainButton::Cancel);
    EXPECT_EQ(panel::main_button(true, true), panel::MainButton::Stop);
    EXPECT_EQ(panel::main_button(false, true), panel::MainButton::Stop);
    float p = 0;
    for (int i = 0; i < 10; ++i) p = panel::advance_progress(p, 1.0f);
    // The comparison is exact, so the bar has to arrive at its target and not just approach it.
    // Covering 30 percent of the remaining gap each time would leave it near 0.97 after ten steps.
    EXPECT_EQ(p, 1.0f);
    EXPECT_NEAR(panel::advance_progress(0, 0.5f), 0.15f, 1e-6);
}

}  // namespace
