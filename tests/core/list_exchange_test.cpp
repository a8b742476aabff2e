// Export and import of servers as text: the document's shape, and the import parser with
// good, duplicate, invalid, oversized and hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "carvell/core/config_file.hpp"
#include "carvell/core/list_exchange.hpp"
#include "carvell/core/list_file.hpp"
#include "carvell/core/utf8.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using panel::ImportKind;

// The port is text, as everywhere in these tests, and the account stays as Server makes it unless
// the caller fills it in.
Server record(const std::string& name, const std::string& ip, const std::string& port) {
    Server s;
    s.name = name;
    s.ip = ip;
    s.port = port;
    return s;
}

std::vector<Server> listed() {
    std::vector<Server> servers;
    servers.push_back(record("Home", "10.0.0.1", "17017"));
    servers.push_back(record("Harbour", "play.example.com", "2000"));
    servers[0].account = {"ann", "secret"};
    return servers;
}

// An empty selection exports the whole list, and {1} only the server at index 1. The login is
// searched for as plain text, so no name or address in listed() may contain "ann" or "secret": a
// server called Hannover would fail this test.
TEST(Export, FormatVersionAndServersWithoutLogins) {
    const auto servers = listed();
    const std::string all = panel::export_document(servers, {});
    EXPECT_EQ(all.find("secret"), std::string::npos);
    EXPECT_EQ(all.find("ann"), std::string::npos);
    // The order of the keys is checked on the raw text, because the parsed document below is
    // looked up by key and would not show it.
    EXPECT_LT(all.find("\"format\""), all.find("\"version\""));
    EXPECT_LT(all.find("\"version\""), all.find("\"servers\""));
    const json doc = json::parse(all);
    EXPECT_EQ(doc["format"], panel::kListFormat);
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["servers"].size(), 2u);
    // The whole object is compared, so an extra key, such as an account, fails here too. The port
    // leaves as a string, not a number.
    EXPECT_EQ(doc["servers"][1], (json{{"name", "Harbour"}, {"address", "play.example.com"}, {"port", "2000"}}));
    EXPECT_EQ(json::parse(panel::export_document(servers, {1}))["servers"].size(), 1u);
    // What one launcher exports, another imports whole.
    const auto preview = panel::preview_import(all, {});
    ASSERT_TRUE(preview.refused.empty()) << preview.refused;
    EXPECT_EQ(preview.count(ImportKind::New), 2u);
}

// Each case gives the expected items in the order of the text. Blank lines and # lines make no
// item, so they have no entry in kinds. The reasons need one entry for each kind, since the loop
// indexes both with the same i, and an empty reason goes with New.
TEST(Import, Lines) {
    const auto servers = listed();
    struct Case {
        std::string text;
        std::vector<ImportKind> kinds;
        std::vector<std::string> reasons;
    };
    using K = ImportKind;
    const Case cases[] = {
        {"10.0.0.2:17017 Second\n10.0.0.3", {K::New, K::New}, {"", ""}},
        {"  # a comment\n\r\nserver.example.org:1234   Its name  \r\n", {K::New}, {""}},
        {"10.0.0.1:17017 Home again", {K::Listed}, {"already in your list"}},
        {"PLAY.example.com:2000", {K::Listed}, {"already in your list"}},
        {"10.0.0.9 A\n10.0.0.9:17017 B", {K::New, K::Listed}, {"", "named twice in the text"}},
        {"bad_host:1", {K::Invalid}, {"\"_\" is not allowed: use letters, digits, hyphens and dots"}},
        {"[::1]:17017", {K::Invalid}, {"IPv6 addresses are not supported yet"}},
        {"2001:db8::1", {K::Invalid}, {"IPv6 addresses are not supported yet"}},
        {"10.0.0.5:0", {K::Invalid}, {"the port must be a number from 1 to 65535"}},
        {"10.0.0.5:", {K::Invalid}, {"the port must be a number from 1 to 65535"}},
        {"0177.0.0.1:1", {K::Invalid}, {"an IPv4 address is four numbers from 0 to 255, without leading zeros"}},
        {"\xff\xfe:1", {K::Invalid}, {"\"?\" is not allowed: use letters, digits, hyphens and dots"}},
    };
    for (const auto& c : cases) {
        const auto preview = panel::preview_import(c.text, servers);
        EXPECT_TRUE(preview.refused.empty()) << c.text;
        // Must be an ASSERT: the loop below indexes preview.items by the length of kinds and would
        // run past the end of a shorter result.
        ASSERT_EQ(preview.items.size(), c.kinds.size()) << c.text;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(preview.items[i].kind, c.kinds[i]) << c.text << " #" << i;
            EXPECT_EQ(preview.items[i].reason, c.reasons[i]) << c.text << " #" << i;
        }
    }
    // Lines count from 1. The spaces around a name are trimmed but those inside it stay, and a
    // bare host gets the stock name and port.
    const auto named = panel::preview_import("a\nserver.example.org:1234   Its name  ", servers);
    EXPECT_EQ(named.items[1].line, 2u);
    EXPECT_EQ(named.items[1].name, "Its name");
    EXPECT_EQ(named.items[1].address, "server.example.org");
    EXPECT_EQ(named.items[1].port, "1234");
    EXPECT_EQ(named.items[0].name, "New server");
    EXPECT_EQ(named.items[0].port, "17017");
}

TEST(Import, RefusedWhole) {
    struct Case {
        std::string text;
        const char* starts;
    };
    std::string many_lines;
    for (int i = 0; i < 10000; ++i) many_lines += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
    // The limits are refused when reached, not only when passed: exactly kMaxImportBytes is too
    // much. A text that opens like a JSON document is judged as one even when cut short, not read
    // as lines. The version is judged before the servers, so version 2 with an empty list is
    // refused for its version, and "1" as a string is no version.
    const Case cases[] = {
        {"", "The text names no servers."},
        {"\n # only a comment\n", "The text names no servers."},
        {std::string(panel::kMaxImportBytes, 'a'), "The text is 1 MB or more"},
        {std::string(9999, '\n'), "The text has 10,000 lines or more"},
        {many_lines, "The text"},
        {"{\"format\":\"something else\",\"version\":1,\"servers\":[]}", "This is not a server list"},
        {"{\"format\":\"carvell-online-server-list\",\"version\":2,\"servers\":[]}",
         "The server list was made by a newer launcher (version 2)"},
        {"{\"format\":\"carvell-online-server-list\",\"version\":\"1\"}", "The server list has no version"},
        {"{\"format\":\"carvell-online-server-list\",\"version\":1}", "The server list holds no servers."},
        {"{\"format\": \"carvell-online-server-list\", truncated", "This is not a server list"},
    };
    for (const auto& c : cases) {
        const auto preview = panel::preview_import(c.text, {});
        // rfind from position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message free to change.
        EXPECT_EQ(preview.refused.rfind(c.starts, 0), 0u) << c.text.substr(0, 60) << " -> " << preview.refused;
    }
    // The 9,998 newlines and the address after them make 9,999 lines, one under the limit. The
    // 9,999 newlines refused above count as 10,000, because the empty piece after the last newline
    // is a line too.
    EXPECT_TRUE(panel::preview_import(std::string(9998, '\n') + "10.0.0.1", {}).refused.empty()) << "9,999 lines";
}

// Deep nesting is dropped as it is read, never built or walked: nothing new, no crash.
TEST(Import, HostileNesting) {
    // About 400 KB on a single line, so neither the size limit nor the line limit turns it away
    // before its nesting is met.
    const std::string deep_document = "{\"format\":\"carvell-online-server-list\",\"version\":1,\"servers\":" +
                                      std::string(200000, '[') + std::string(200000, ']') + "}";
    // A bare array, a well-formed document and braces that never close. Only the count of new
    // servers is checked, so a refusal and a list of invalid items both pass.
    for (const std::string& text : {std::string(100000, '[') + std::string(100000, ']'), deep_document,
                                    std::string(100000, '{')}) {
        const auto preview = panel::preview_import(text, {});
        EXPECT_EQ(preview.count(ImportKind::New), 0u);
    }
}

// A bad entry costs only itself: it keeps its place as an Invalid item and those after it are
// still read. A port may be a number or a string, and a name that is not a string is replaced by
// the stock name without making the entry invalid.
TEST(Import, DocumentEntries) {
    const std::string doc = R"({"format":"carvell-online-server-list","version":1,"servers":[
        {"name":"One","address":"10.0.0.7","port":"1"},
        {"name":"Two","address":"10.0.0.8","port":2},
        {"address":"10.0.0.1","port":"17017"},
        {"name":"Bad","address":"bad host"},
        "a string",
        {"name":{"deep":{"deeper":1}},"address":"10.0.0.9"}]})";
    // The third entry is Listed because its address and port are those of Home in listed(),
    // although it has no name.
    const auto preview = panel::preview_import(doc, listed());
    ASSERT_TRUE(preview.refused.empty()) << preview.refused;
    ASSERT_EQ(preview.items.size(), 6u);
    using K = ImportKind;
    const K kinds[] = {K::New, K::New, K::Listed, K::Invalid, K::Invalid, K::New};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(preview.items[i].kind, kinds[i]) << i;
    EXPECT_EQ(preview.items[1].port, "2");
    EXPECT_EQ(preview.items[3].reason, "spaces are not allowed");
    EXPECT_EQ(preview.items[4].reason, "not a server");
    EXPECT_EQ(preview.items[5].name, "New server");
    EXPECT_EQ(preview.items[5].port, "17017");
}

TEST(Import, ApplyAddsOnlyTheNewAtTheEnd) {
    const fs::path folder = make_temp_dir("carvell_import_");
    ASSERT_FALSE(folder.empty());
    const fs::path file = folder / "launcher.config.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ConfigManager opens it.
    std::ofstream(file) << R"({"servers":[{"name":"Home","ip":"10.0.0.1","port":"17017"}]})";
    ConfigManager config(file.string());
    // Removed this early so that a failed ASSERT further down leaves no folder behind. The checks
    // below ask config and the vector, not the file.
    fs::remove_all(folder);
    std::vector<Server> servers;
    // Has to match the list in the file above, as the import adds to the vector and to config, and
    // both are expected to reach three entries.
    servers.push_back(record("Home", "10.0.0.1", "17017"));
    const auto preview = panel::preview_import("10.0.0.2 Two\n10.0.0.1 Dup\nbad_host\n10.0.0.3:5 Three", servers);
    EXPECT_EQ(preview.count(ImportKind::New), 2u);
    EXPECT_EQ(panel::apply_import(config, servers, preview), 2u);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[2].name, "Three");
    EXPECT_EQ(servers[2].port, "5");
    const json list = config.get("servers");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["name"], "Two");
    // An imported server gets an account with an empty username, though the text gave none.
    EXPECT_EQ(list[2]["account"]["username"], "");
    // The preview still marks the two as New, so the second call must compare with the servers as
    // they are now and not trust the kinds it was given.
    EXPECT_EQ(panel::apply_import(config, servers, preview), 0u) << "listed by now";
}

// The export file: written whole through a temporary file, read back into the same
// preview, refused whole at the import's size limit, and failures in words.
class ListFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = make_temp_dir("carvell_list_file_");
        ASSERT_FALSE(folder.empty());
    }
    // Access is given back first, because FailuresInWords takes away the right to write to the
    // folder and remove_all could not empty it. Googletest runs this even after a failed SetUp, so
    // errors are ignored rather than thrown.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    // Takes and returns UTF-8, converting through utf8 both ways so that names outside ASCII do
    // not depend on the system's code page.
    std::string path(const char* name) const { return utf8::from_path(folder / utf8::to_path(name)); }
    fs::path folder;
};

TEST_F(ListFile, RoundTrip) {
    const auto servers = listed();
    // A name outside ASCII, as a player's folder may be.
    const std::string file = path("servers \xc3\xa5\xe4\xb8\xad.json");
    ASSERT_EQ(list_file::write(file, panel::export_document(servers, {})), std::nullopt);
    // Written again over the first: replaced whole, and no temporary file left beside it.
    ASSERT_EQ(list_file::write(file, panel::export_document(servers, {1})), std::nullopt);
    // The folder is new for each test, so the one entry can only be the exported file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const list_file::Read read = list_file::read(file);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.text.find("secret"), std::string::npos) << "never a login";
    const auto preview = panel::preview_import(read.text, {});
    ASSERT_TRUE(preview.refused.empty()) << preview.refused;
    ASSERT_EQ(preview.items.size(), 1u);
    EXPECT_EQ(preview.items[0].name, "Harbour");
    EXPECT_EQ(preview.items[0].address, "play.example.com");
    EXPECT_EQ(preview.items[0].port, "2000");
}

TEST_F(ListFile, SizeLimit) {
    struct Case {
        std::size_t bytes;
        bool refused;
    };
    // One byte under the limit is read, the limit itself is refused, the same bound that
    // preview_import keeps. Each round overwrites the same file.
    for (const Case c : {Case{panel::kMaxImportBytes - 1, false}, Case{panel::kMaxImportBytes, true},
                         Case{panel::kMaxImportBytes * 5, true}}) {
        const std::string file = path("big.txt");
        std::ofstream(utf8::to_path(file), std::ios::binary) << std::string(c.bytes, '#');
        const list_file::Read read = list_file::read(file);
        if (c.refused) {
            EXPECT_NE(read.error.find("is 1 MB or more: nothing was imported"), std::string::npos) << read.error;
            EXPECT_EQ(read.text, "") << "nothing half read";
        } else {
            EXPECT_EQ(read.error, "");
            EXPECT_EQ(read.text.size(), c.bytes);
        }
    }
}

TEST_F(ListFile, FailuresInWords) {
    EXPECT_NE(list_file::read(path("missing.json")).error.find("does not exist"), std::string::npos);
    EXPECT_NE(list_file::read(utf8::from_path(folder)).error.find("it is a folder, not a file"), std::string::npos);
    EXPECT_NE(list_file::read("").error, "");
    EXPECT_NE(list_file::write("", "x"), std::nullopt);
    const auto into_missing_folder = list_file::write(path("no/such/folder/list.json"), "x");
    ASSERT_NE(into_missing_folder, std::nullopt);
    EXPECT_EQ(into_missing_folder->rfind("The list could not be saved to ", 0), 0u) << *into_missing_folder;
    // Under a regular file: no folder there at all.
    const std::string plain = path("plain.json");
    std::ofstream(utf8::to_path(plain)) << "10.0.0.1";
    EXPECT_NE(list_file::write(plain + "/list.json", "x"), std::nullopt);
    EXPECT_EQ(list_file::read(plain).text, "10.0.0.1");
#ifndef _WIN32
    // A file this user may not read and a folder it may not write to, unless the tests run
    // as root (who reads and writes anything).
    fs::permissions(utf8::to_path(plain), fs::perms::none);
    // Opening the file is the test for root: if it still opens with no permissions at all, the
    // refusals below cannot be provoked and are skipped.
    if (!std::ifstream(utf8::to_path(plain)).good()) {
        EXPECT_NE(list_file::read(plain).error.find("cannot be read"), std::string::npos);
        // Without the write right no new file can be made here, while the execute right still lets
        // paths inside the folder be looked up. The write then fails at its first step, the
        // temporary file, which the message has to name.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        const auto refused = list_file::write(path("list.json"), "x");
        ASSERT_NE(refused, std::nullopt);
        EXPECT_NE(refused->find("temporary file"), std::string::npos) << *refused;
    }
#endif
}

}  // namespace
