// The server list's decisions beyond add and delete: addresses in words, edit in place,
// the player's order, the view's sort and search, ping and last-played texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "carvell/core/casefold.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/state.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The default port, 17017, is also the one the dialog assumes for an empty Port field, so a record
// made with two arguments collides with an address typed without a port.
Server record(const std::string& name, const std::string& ip, const std::string& port = "17017") {
    Server s;
    s.name = name;
    s.ip = ip;
    s.port = port;
    return s;
}

// A store over a document given as text (its file is gone at once: nothing is saved).
ConfigManager store_with(const std::string& text) {
    // The order matters: the ofstream is a temporary, so the text is flushed and the file closed
    // at the end of its statement, before ConfigManager opens it. The folder may go only after the
    // constructor has read the document, and the returned config then answers from memory.
    const fs::path folder = make_temp_dir("carvell_list_");
    // Throws because gtest's fatal assertions work only in functions that return void, and this
    // one returns the store.
    if (folder.empty()) throw std::runtime_error("no temporary folder");
    const fs::path file = folder / "launcher.config.json";
    std::ofstream(file, std::ios::binary) << text;
    ConfigManager config(file.string());
    fs::remove_all(folder);
    return config;
}

std::vector<std::string> names(const std::vector<Server>& servers) {
    std::vector<std::string> out;
    for (const auto& s : servers) out.push_back(s.name);
    return out;
}

// Reads the order from the document, while names() reads it from the records. Tests compare both
// with the same list to show that the two stay in step. An entry without a name gives "?".
std::vector<std::string> entry_names(ConfigManager& config) {
    std::vector<std::string> out;
    for (const auto& e : config.get("servers")) out.push_back(e.value("name", std::string("?")));
    return out;
}

TEST(Addresses, TheDialogSaysWhyInWords) {
    // text is a std::string because one row is built at run time: 64 letters, one more than a part
    // between dots may have.
    struct Case {
        std::string text;
        const char* reason;  // "" when accepted
    };
    // Several rows fix which reason wins. A leading space is reported before the IPv4 check sees
    // the digits. One colon means a port, while "::1" means IPv6. "1e100.net" passes although it
    // starts with a digit, but "10.0.0", which has only digits and dots, is judged as IPv4. The
    // "b\xc3\xbc" literal is split because a hex escape would otherwise take in the "c" that
    // follows.
    const Case cases[] = {
        {"10.0.0.1", ""},
        {"localhost", ""},
        {"play.example.com", ""},
        {"Play-1.Example.COM", ""},
        {"example.com.", ""},
        {"1e100.net", ""},
        {"", "the address is empty"},
        {"play example.com", "spaces are not allowed"},
        {" 10.0.0.1", "spaces are not allowed"},
        {"10.0.0.1\t", "spaces are not allowed"},
        {"::1", "IPv6 addresses are not supported yet"},
        {"[2001:db8::1]", "IPv6 addresses are not supported yet"},
        {"10.0.0.1:17017", "the port goes in the Port field"},
        {"b\xc3\xbc" "cher.de", "only ASCII letters, digits, hyphens and dots are allowed"},
        {"under_score.net", "\"_\" is not allowed: use letters, digits, hyphens and dots"},
        {"a/b", "\"/\" is not allowed: use letters, digits, hyphens and dots"},
        {"0177.0.0.1", "an IPv4 address is four numbers from 0 to 255, without leading zeros"},
        {"10.0.0", "an IPv4 address is four numbers from 0 to 255, without leading zeros"},
        {"300.1.1.1", "an IPv4 address is four numbers from 0 to 255, without leading zeros"},
        {"a..b", "a dot cannot start the name or follow another dot"},
        {".example.com", "a dot cannot start the name or follow another dot"},
        {"-bad.example.com", "a part between dots cannot start or end with a hyphen"},
        {"bad-.example.com", "a part between dots cannot start or end with a hyphen"},
        {std::string(64, 'a') + ".com", "a part between dots is longer than 63 characters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::address_reason(c.text).value_or(""), c.reason) << "'" << c.text << "'";
    // 51 times "abcd." is 255 characters, and "com" makes 258, over the limit of 253. Every part
    // stays at 4 characters or fewer, so the limit on parts cannot answer first.
    std::string long_name;
    for (int i = 0; i < 51; ++i) long_name += "abcd.";
    long_name += "com";
    EXPECT_EQ(panel::address_reason(long_name).value_or(""), "the name is longer than 253 characters");
    // The length is given because a std::string built from the bare literal would stop at the zero
    // byte and hold just "a".
    EXPECT_EQ(panel::address_reason(std::string("a\0b", 3)).value_or(""), "control characters are not allowed");
}

TEST(ServerDialog, DuplicatesAreRefusedWithTheReasonAndTheEditedRecordIsNoDuplicate) {
    std::vector<Server> servers;
    servers.push_back(record("A", "10.0.0.1"));
    servers.push_back(record("B", "play.example.com", "2000"));
    // except is the index of the record being edited, which is left out of the duplicate search;
    // -1 means a new server, compared with the whole list.
    struct Case {
        const char* ip;
        const char* port;
        int except;
        const char* reason;
        bool disabled;
    };
    // An empty port counts as 17017, so the first row meets A. Excepting one record does not
    // excuse the others: with except 1, A's address is still refused. Host names match without
    // regard to case or a final dot, but port 2001 makes a different server. An empty address
    // disables Continue without giving a reason, so callers must not take an empty reason as
    // permission to go on.
    const Case cases[] = {
        {"10.0.0.1", "", -1, "This server is already in your list", true},
        {"10.0.0.1", "17017", 0, "", false},  // editing A: its own address
        {"10.0.0.1", "", 1, "This server is already in your list", true},
        {"PLAY.example.com", "2000", -1, "This server is already in your list", true},
        {"play.example.com.", "2000", 0, "This server is already in your list", true},
        {"play.example.com", "2001", -1, "", false},
        {"", "", -1, "", true},
        {"bad host", "", -1, "Invalid address: spaces are not allowed", true},
        {"10.0.0.9", "70000", -1, "Port must be a number from 1 to 65535", true},
    };
    for (const auto& c : cases) {
        const auto check = panel::check_server_dialog(c.ip, c.port, servers, c.except);
        EXPECT_EQ(check.reason, c.reason) << c.ip << ":" << c.port << " except " << c.except;
        EXPECT_EQ(check.disable_continue, c.disabled) << c.ip << ":" << c.port << " except " << c.except;
    }
}

// Each entry has something an edit or a move could lose: A a member the launcher does not know, B
// a login and settings. C has no account at all, so code that walks the entries must cope without
// one.
constexpr const char* kThreeEntries = R"({"servers":[
    {"name":"A","ip":"10.0.0.1","port":"1","account":{"username":"ann","password":""},"desc":"","extra":7},
    {"name":"B","ip":"10.0.0.2","port":"1","account":{"username":"bob","password":""},"settings":{"laa":true,"hash_warning":false}},
    {"name":"C","ip":"10.0.0.3","port":"1"}]})";

// These must match kThreeEntries in order, address and port, because the tests use the same index
// for a record and its entry.
std::vector<Server> three_records() {
    std::vector<Server> servers;
    servers.push_back(record("A", "10.0.0.1", "1"));
    servers.push_back(record("B", "10.0.0.2", "1"));
    servers.push_back(record("C", "10.0.0.3", "1"));
    // The password is set in the record only; the entry's is empty. If an edit rebuilt the record
    // from the document, the password would be lost, and the edit test would notice.
    servers[1].account = {"bob", "pw"};
    return servers;
}

TEST(EditServer, InPlaceKeepingIdLoginSettingsAndPlace) {
    ConfigManager config = store_with(kThreeEntries);
    auto servers = three_records();
    const auto id = servers[1].id;
    // The live fields get values other than their unknown ones; otherwise the checks for the reset
    // after the edit would pass even if nothing were reset.
    servers[1].status = Status::Online;
    servers[1].players = "5";
    servers[1].latency_ms = 12;
    ASSERT_EQ(panel::edit_server(config, servers, 1, "B2", "play.example.com", "2000"), panel::EditResult::Changed);
    EXPECT_EQ(names(servers), (std::vector<std::string>{"A", "B2", "C"}));
    EXPECT_EQ(servers[1].id, id);
    EXPECT_EQ(servers[1].account.username, "bob");
    EXPECT_EQ(servers[1].account.password, "pw");
    // The generation starts at 0 and goes up by one when the address changes. An edit of the name
    // alone, further down, leaves it at 0.
    EXPECT_EQ(servers[1].address_generation, 1u);
    EXPECT_EQ(servers[1].status, Status::Unknown) << "a new address starts unknown";
    EXPECT_EQ(servers[1].players, "?");
    EXPECT_EQ(servers[1].latency_ms, -1);
    const json entry = config.get("servers/1");
    EXPECT_EQ(entry["name"], "B2");
    EXPECT_EQ(entry["ip"], "play.example.com");
    EXPECT_EQ(entry["port"], "2000");
    EXPECT_EQ(entry["account"]["username"], "bob");
    EXPECT_EQ(entry["settings"]["laa"], true);
    EXPECT_EQ(entry_names(config), (std::vector<std::string>{"A", "B2", "C"}));
    // The lookup works on the document, so it finds the new address at the same index and gives -1
    // for the old one.
    EXPECT_EQ(find_server_index_by_ip(config, "play.example.com", "2000"), 1);
    EXPECT_EQ(find_server_index_by_ip(config, "10.0.0.2", "1"), -1);

    // The name alone: the live fields and the generation stay.
    servers[0].players = "3";
    // An empty name is not refused: it is replaced by "New server". That differs from "A", so the
    // result is Changed although address and port are the same.
    ASSERT_EQ(panel::edit_server(config, servers, 0, "", "10.0.0.1", "1"), panel::EditResult::Changed);
    EXPECT_EQ(servers[0].name, "New server");
    EXPECT_EQ(servers[0].players, "3");
    EXPECT_EQ(servers[0].address_generation, 0u);
    EXPECT_EQ(config.get("servers/0/extra"), 7) << "members the launcher does not know stay";
}

TEST(EditServer, RefusalsChangeNothing) {
    struct Case {
        int index;
        const char* ip;
        const char* port;
        panel::EditResult result;
    };
    using R = panel::EditResult;
    const Case cases[] = {
        {1, "10.0.0.3", "1", R::Duplicate},  {1, "10.0.0.2", "1", R::Unchanged}, {5, "10.0.0.9", "1", R::NoRecord},
        {-1, "10.0.0.9", "1", R::NoRecord},  {1, "bad host", "1", R::InvalidAddress},
        {1, "::1", "1", R::InvalidAddress},   {1, "10.0.0.9", "0", R::InvalidPort},
    };
    // Each row gets a fresh store and fresh records, so a change that slipped through in one row
    // cannot hide or cause a failure in the next.
    for (const auto& c : cases) {
        ConfigManager config = store_with(kThreeEntries);
        auto servers = three_records();
        const json before = config.get("servers");
        EXPECT_EQ(panel::edit_server(config, servers, c.index, "B", c.ip, c.port), c.result) << c.ip;
        EXPECT_EQ(config.get("servers"), before) << c.ip;
        EXPECT_EQ(servers[1].ip, "10.0.0.2");
    }
}

TEST(MoveServer, UpAndDownAtTheEnds) {
    // to is the index the record has after the move, not a gap between rows in the old order: 0 to
    // 2 turns A, B, C into B, C, A.
    struct Case {
        int from, to;
        bool moved;
        std::vector<std::string> order;
        int selected_after;  // B (index 1) was selected
    };
    // The selection follows the server and not the row. When A moves from 0 to 1, B slides to 0
    // and selected goes with it; when C moves to the front, B ends at 2. Targets of -1 and 3, and
    // a move onto itself, return false and leave order and selection alone.
    const Case cases[] = {
        {0, 1, true, {"B", "A", "C"}, 0},  {1, 0, true, {"B", "A", "C"}, 0}, {1, 2, true, {"A", "C", "B"}, 2},
        {2, 1, true, {"A", "C", "B"}, 2},  {0, 2, true, {"B", "C", "A"}, 0}, {2, 0, true, {"C", "A", "B"}, 2},
        {0, -1, false, {"A", "B", "C"}, 1}, {2, 3, false, {"A", "B", "C"}, 1}, {1, 1, false, {"A", "B", "C"}, 1},
    };
    for (const auto& c : cases) {
        ConfigManager config = store_with(kThreeEntries);
        auto servers = three_records();
        // config_selected starts at -1, no selection, and must stay so: shifting it like a real
        // index would select a server by accident.
        int selected = 1, config_selected = -1;
        EXPECT_EQ(panel::move_server(config, servers, c.from, c.to, selected, config_selected), c.moved);
        EXPECT_EQ(names(servers), c.order) << c.from << "->" << c.to;
        EXPECT_EQ(entry_names(config), c.order) << "the file keeps the player's order";
        EXPECT_EQ(selected, c.selected_after) << c.from << "->" << c.to;
        EXPECT_EQ(config_selected, -1);
        EXPECT_EQ(config.get("servers/" + std::to_string(c.selected_after) + "/account/username"), "bob")
            << "an entry moves whole";
    }
}

TEST(MoveServer, EntriesOfNoRecordStayAndTargetsSkipHiddenRows) {
    // The second entry was skipped at start (a duplicate of A): it stays where it is.
    ConfigManager config = store_with(R"({"servers":[{"name":"A","ip":"10.0.0.1","port":"1"},
        {"name":"dup","ip":"10.0.0.1","port":"1"},{"name":"B","ip":"10.0.0.2","port":"1"}]})");
    std::vector<Server> servers;
    servers.push_back(record("A", "10.0.0.1", "1"));
    servers.push_back(record("B", "10.0.0.2", "1"));
    int selected = -1, config_selected = 0;
    // Record 1 is entry 2 here, because "dup" has no record, so indexes of records cannot be used
    // on the document. B's entry is taken out and put in front of A's, and "dup" keeps its place
    // behind A.
    ASSERT_TRUE(panel::move_server(config, servers, 1, 0, selected, config_selected));
    EXPECT_EQ(entry_names(config), (std::vector<std::string>{"B", "A", "dup"}));
    // The selection was on A at 0, and A is now at 1.
    EXPECT_EQ(config_selected, 1);

    // The view holds record indexes in the order shown. move_target gives the record index of the
    // neighbouring visible row, so going up from 2 gives 0 and not the hidden 1. It gives -1 at
    // either end.
    const std::vector<int> view = {0, 2, 4};  // 1 and 3 hidden
    EXPECT_EQ(panel::move_target(view, 2, -1), 0);
    EXPECT_EQ(panel::move_target(view, 2, +1), 4);
    EXPECT_EQ(panel::move_target(view, 0, -1), -1);
    EXPECT_EQ(panel::move_target(view, 4, +1), -1);
    EXPECT_EQ(panel::move_target(view, 3, +1), -1) << "a hidden row does not move";
}

TEST(CaseFold, CommonScripts) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Folding can change the length: the sharp s becomes "ss". Final sigma folds to the ordinary
    // one, so a word matches whether or not the letter ends it. A byte that is not valid UTF-8
    // becomes "?" and the text after it is still folded. Literals are split where the next letter,
    // such as C, A or E, would be read as part of the hex escape.
    const Case cases[] = {
        {"Hello WORLD", "hello world"},
        {"\xc3\x89" "COLE \xc3\x80 \xc3\x87" "A", "\xc3\xa9" "cole \xc3\xa0 \xc3\xa7" "a"},  // ÉCOLE À ÇA
        {"STRA\xc3\x9f" "E", "strasse"},                                                     // STRAßE
        {"\xc5\x81\xc3\x93" "D\xc5\xb9", "\xc5\x82\xc3\xb3" "d\xc5\xba"},                     // ŁÓDŹ
        {"\xc5\xb8", "\xc3\xbf"},                                                             // Ÿ
        {"\xe1\xba\xa0" "\xc6\xaf", "\xe1\xba\xa1" "\xc6\xb0"},                               // ẠƯ
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ
        {"\xcf\x82", "\xcf\x83"},                                                             // final sigma
        {"\xce\x86\xce\x8f", "\xce\xac\xcf\x8e"},                                             // ΆΏ
        {"\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},  // МОСКВА
        {"\xd0\x81\xd0\x89", "\xd1\x91\xd1\x99"},                                             // ЁЉ
        {"\xd2\x90", "\xd2\x91"},                                                             // Ґ
        {"\xe6\x9d\xb1\xe4\xba\xac", "\xe6\x9d\xb1\xe4\xba\xac"},                             // 東京, no case
        {"\xea\xb0\x80", "\xea\xb0\x80"},                                                     // 가
        {"\xef\xbc\xa1", "\xef\xbd\x81"},                                                     // full-width A
        {"bad \xff byte", "bad ? byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(casefold::folded(c.text), c.folded) << c.text;
    // The second argument limits how much text is folded; the rest is dropped, not copied
    // unfolded.
    EXPECT_EQ(casefold::folded("ABCDEF", 3), "abc");
}

// The list tests refer to these records by index, 0 to 4, so adding or reordering one changes
// their expected lists. The values are picked to give ties: gamma and Delta share a ping of 20,
// Alpha and Delta share version 3.
std::vector<Server> view_records() {
    std::vector<Server> servers;
    auto add = [&](const char* name, const char* ip, Status status, const char* players, const char* max,
                   int latency, const char* version, const char* desc) {
        Server s = record(name, ip);
        s.status = status;
        s.players = players;
        s.max_players = max;
        s.latency_ms = latency;
        s.version = version;
        s.desc = desc;
        servers.push_back(std::move(s));
    };
    add("Alpha", "10.0.0.1", Status::Online, "5", "10", 40, "3", "Friendly \xc3\x89QUIPE");  // ÉQUIPE
    // "?" and -1 stand for values not known. This record is Offline and epsilon below is Unknown,
    // which the offline filter must tell apart.
    add("\xce\x92\xce\xae\xcf\x84\xce\xb1", "10.0.0.2", Status::Offline, "?", "?", -1, "?", "");  // Βήτα
    // The address begins with "beta" while the name does not, so a search for "beta" can find this
    // record only through its address. With 0 of 10 players it is also the empty server.
    add("gamma", "beta.example.com", Status::Online, "0", "10", 20, "2", "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2");  // ПРИВЕТ
    // 10 of 10 players makes this the full server.
    add("Delta", "10.0.0.4", Status::Online, "10", "10", 20, "3", "\xe6\x9d\xb1\xe4\xba\xac");  // 東京
    add("epsilon", "10.0.0.5", Status::Unknown, "?", "?", -1, "?", "");
    return servers;
}

TEST(ListView, SearchInSeveralScripts) {
    const auto servers = view_records();
    panel::SearchIndex index;
    struct Case {
        const char* query;
        std::vector<int> shown;
    };
    // All words of a query must be found in the same record, though they may be in different
    // fields: "alpha friendly" matches Alpha's name and description, while "alpha gamma" matches
    // nothing. "10.0.0" leaves out gamma, whose address is a host name. Spaces alone filter
    // nothing, like an empty query.
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4}},
        {"ALPHA", {0}},
        {"\xc3\xa9quipe", {0}},                        // équipe, in the description
        {"\xce\xb2\xce\xae", {1}},                     // βή
        {"beta", {2}},                                 // in the address
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", {2}},  // привет
        {"\xe6\x9d\xb1", {3}},                         // 東
        {"10.0.0", {0, 1, 3, 4}},
        {"3", {0, 3}},                                 // the version
        {"alpha friendly", {0}},                       // every word
        {"alpha gamma", {}},
        {"  ", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        panel::ListFilter filter;
        filter.query = c.query;
        EXPECT_EQ(panel::list_view(servers, filter, {}, index), c.shown) << c.query;
    }
}

TEST(ListView, TogglesAndHiddenCount) {
    const auto servers = view_records();
    panel::SearchIndex index;
    struct Case {
        bool offline, full, empty;
        std::vector<int> shown;
    };
    // Hiding offline servers drops only record 1; epsilon, whose status is Unknown, stays. Player
    // counts of "?" are neither full nor empty, so records 1 and 4 pass both of those filters.
    // With all three set, 1, 3 and 2 go, and 0 and 4 remain.
    const Case cases[] = {
        {false, false, false, {0, 1, 2, 3, 4}}, {true, false, false, {0, 2, 3, 4}}, {false, true, false, {0, 1, 2, 4}},
        {false, false, true, {0, 1, 3, 4}},     {true, true, true, {0, 4}},
    };
    for (const auto& c : cases) {
        panel::ListFilter filter;
        filter.hide_offline = c.offline;
        filter.hide_full = c.full;
        filter.hide_empty = c.empty;
        EXPECT_EQ(panel::list_view(servers, filter, {}, index), c.shown);
    }
    // The arguments are the total and the number shown: 5 and 2 give 3 hidden. Nothing hidden
    // gives an empty text, and one hidden server gets the singular.
    EXPECT_EQ(panel::hidden_text(5, 5), "");
    EXPECT_EQ(panel::hidden_text(5, 4), "1 server hidden by the search and filters");
    EXPECT_EQ(panel::hidden_text(5, 2), "3 servers hidden by the search and filters");
}

TEST(ListView, SortKeysWithUnknownValuesAndTies) {
    auto servers = view_records();
    // Record 2 was played before record 0, so sorting by time must give another order than the
    // player's. The other three have never been played.
    servers[2].last_played = sys_seconds(seconds(1000));
    servers[0].last_played = sys_seconds(seconds(2000));
    panel::SearchIndex index;
    using C = panel::SortColumn;
    struct Case {
        C column;
        bool descending;
        std::vector<int> order;
    };
    // Descending reverses the values but not the ties: by Status, the Online servers stay 0, 2, 3
    // in both directions. Unknown players, pings and versions stay last either way, while an
    // Unknown status is a value like the others and comes first when descending. Players sort as
    // numbers, 0, 5, 10; as text, "10" would come before "5".
    const Case cases[] = {
        {C::None, false, {0, 1, 2, 3, 4}},
        {C::Status, false, {0, 2, 3, 1, 4}},     // Online, Offline, Unknown; ties in the player's order
        {C::Status, true, {4, 1, 0, 2, 3}},
        {C::Name, false, {0, 3, 4, 2, 1}},       // alpha delta epsilon gamma βήτα, ignoring case
        {C::Name, true, {1, 2, 4, 3, 0}},
        {C::Address, false, {0, 1, 3, 4, 2}},    // "10.0.0.x" before "beta..."
        {C::Players, false, {2, 0, 3, 1, 4}},    // by the count; "?" last either way
        {C::Players, true, {3, 0, 2, 1, 4}},
        {C::Ping, false, {2, 3, 0, 1, 4}},       // 20 20 40, ties kept, "?" last
        {C::Ping, true, {0, 2, 3, 1, 4}},
        {C::Version, false, {2, 0, 3, 1, 4}},
        {C::Version, true, {0, 3, 2, 1, 4}},
        {C::LastPlayed, false, {2, 0, 1, 3, 4}},  // never played last
        {C::LastPlayed, true, {0, 2, 1, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::list_view(servers, {}, {c.column, c.descending}, index), c.order)
            << static_cast<int>(c.column) << (c.descending ? " descending" : "");
    panel::ListFilter filter;
    filter.hide_offline = true;
    // Filter and sort combined: record 1 is dropped, then 10, 5 and 0 players put 3, 0, 2 in
    // order, and epsilon's "?" comes last.
    EXPECT_EQ(panel::list_view(servers, filter, {C::Players, true}, index), (std::vector<int>{3, 0, 2, 4}));
}

TEST(ListView, FoldsOnlyWhatChanged) {
    auto servers = view_records();
    panel::SearchIndex index;
    panel::ListFilter filter;
    filter.query = "a";
    // The result is not needed; the call fills the index, folding each of the five records once.
    panel::list_view(servers, filter, {}, index);
    EXPECT_EQ(index.folds(), 5u);
    filter.query = "al";
    panel::list_view(servers, filter, {}, index);
    EXPECT_EQ(index.folds(), 5u) << "a keystroke folds nothing again";
    // Either a new update time or a new name is enough to have a record folded again. Records 1
    // and 3 changed, so the count goes from 5 to 7 and not to 10.
    servers[1].updated = steady_clock::now();  // the poller stored a result
    servers[3].name = "Delta 2";
    panel::list_view(servers, filter, {}, index);
    EXPECT_EQ(index.folds(), 7u);
    // The word is put behind 300000 other characters, beyond the part of a description that is
    // searched.
    std::string big(300000, 'x');
    big += "needle";
    servers[0].desc = big;
    // The new time makes the index fold record 0 again, so the empty result below comes from the
    // length limit and not from the old description still being in the index.
    servers[0].updated = steady_clock::now() + 1s;
    filter.query = "needle";
    EXPECT_TRUE(panel::list_view(servers, filter, {}, index).empty()) << "descriptions are searched only so far";
}

// A ping is shown only while the server is Online: the 23 stays in the record after it goes
// Offline, but the text returns to "?".
TEST(Ping, TextOrUnknown) {
    Server s = record("A", "10.0.0.1");
    EXPECT_EQ(panel::ping_text(s), "?");
    s.status = Status::Online;
    s.latency_ms = 23;
    EXPECT_EQ(panel::ping_text(s), "23 ms");
    s.status = Status::Offline;  // the last answer is not this exchange's
    EXPECT_EQ(panel::ping_text(s), "?");
}

TEST(LastPlayed, FormatAndParse) {
    const sys_seconds t = sys_days(year(2026) / 3 / 12) + hours(18) + minutes(5) + seconds(7);
    EXPECT_EQ(panel::format_utc(t), "2026-03-12T18:05:07Z");
    EXPECT_EQ(panel::parse_utc("2026-03-12T18:05:07Z"), t);
    // Time zero is a valid time and must survive the round trip, not be taken for "no time".
    EXPECT_EQ(panel::parse_utc(panel::format_utc(sys_seconds(seconds(0)))), sys_seconds(seconds(0)));
    // The parser takes one exact shape, with padded numbers, a "T" and a final "Z"; an offset such
    // as +01:00 is refused, not converted. 30 February and hour 24 have the right shape, so the
    // values are checked too.
    for (const char* bad : {"", "2026-03-12", "2026-03-12T18:05:07", "2026-02-30T00:00:00Z", "2026-03-12T24:00:00Z",
                            "2026-03-12T18:60:00Z", "2026-3-12T18:05:07Z", "2026-03-12 18:05:07Z", "x026-03-12T18:05:07Z",
                            "2026-03-12T18:05:07+01:00"})
        EXPECT_FALSE(panel::parse_utc(bad)) << bad;
}

TEST(LastPlayed, Text) {
    // The rows are worked out from this moment, 18 December 2026 at 14:00 UTC; changing it changes
    // the expected texts.
    const sys_seconds now = sys_days(year(2026) / 12 / 18) + hours(14);
    struct Case {
        std::optional<sys_seconds> played;
        int offset_h;
        const char* text;
    };
    // The local day decides before the hours do. 15 hours back is 23:00 on the 17th, so
    // "yesterday"; at UTC+5 the two times are 19:00 and 04:00 on the 18th, so "15 h ago". 30 hours
    // back is still the 17th. Older times show the date, with the year only when it is not the
    // current one.
    const Case cases[] = {
        {std::nullopt, 0, "never"},
        {now - seconds(20), 0, "just now"},
        {now - minutes(5), 0, "5 min ago"},
        {now - minutes(59), 0, "59 min ago"},
        {now - hours(3), 0, "3 h ago"},
        {now - hours(15), 0, "yesterday"},
        {now - hours(15), 5, "15 h ago"},    // at UTC+5 both fall on the same local day
        {now - hours(30), 0, "yesterday"},
        {now - days(3), 0, "15 Dec"},
        {sys_days(year(2026) / 3 / 12) + hours(9), 0, "12 Mar"},
        {sys_days(year(2025) / 3 / 12) + hours(9), 0, "12 Mar 2025"},
        {now + days(2), 0, "20 Dec"},        // a clock that went back: the date
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::last_played_text(c.played, now, hours(c.offset_h)), c.text);
}

TEST(LastPlayed, RoundTripThroughTheFileAndFilesWithoutIt) {
    const fs::path folder = make_temp_dir("carvell_played_");
    ASSERT_FALSE(folder.empty());
    const fs::path file = folder / "launcher.config.json";
    // A has no last_played and B has one that cannot be parsed; both must load as never played
    // without costing the server its place in the list.
    std::ofstream(file, std::ios::binary) << R"({"version":"1.0.0","settings":{"fullscreen":false,"skip_intro":false},
        "directories":{"steam":{"path":"s"},"game":{"path":"g"}},
        "servers":[{"name":"A","ip":"10.0.0.1","port":"1"},{"name":"B","ip":"10.0.0.2","port":"1","last_played":"not a time"}]})";
    {
        ConfigManager config(file.string());
        {
            std::lock_guard lock(g_servers_mutex);
            // g_servers is shared by the whole process, so records left by another test would
            // upset the count checked below.
            g_servers.clear();
        }
        read_config_into_state(config);
        ASSERT_EQ(g_servers.size(), 2u) << "a file without the member, or with a bad one, loads as before";
        EXPECT_FALSE(g_servers[0].last_played);
        EXPECT_FALSE(g_servers[1].last_played);
        const sys_seconds t = sys_days(year(2026) / 12 / 18) + hours(1);
        // Sets the time in the record and in the document, but the file changes only with the
        // save() below.
        panel::mark_played(config, g_servers, 0, t);
        EXPECT_EQ(g_servers[0].last_played, t);
        ASSERT_TRUE(config.save());
    }
    // Reads the file itself and not the store, to show that the time reached the disk as UTC text.
    const json saved = json::parse(std::ifstream(file));
    EXPECT_EQ(saved["servers"][0]["last_played"], "2026-12-18T01:00:00Z");
    // Saving does not rewrite a value that could not be parsed; only the entry that was marked as
    // played changes.
    EXPECT_EQ(saved["servers"][1]["last_played"], "not a time") << "kept as it was";
    {
        ConfigManager config(file.string());
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
        read_config_into_state(config);
        ASSERT_EQ(g_servers.size(), 2u);
        // A new store and an emptied list make sure that this time comes from the file and not
        // from the first half of the test.
        EXPECT_EQ(g_servers[0].last_played, sys_days(year(2026) / 12 / 18) + hours(1));
        // Leaves the shared list empty for the tests that run after this one.
        g_servers.clear();
    }
    fs::remove_all(folder);
}

}  // namespace
