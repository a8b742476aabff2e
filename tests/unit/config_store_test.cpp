// The JSON store: paths, get/set/erase, loading and saving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config.hpp"

namespace {

namespace fs = std::filesystem;

// Owns one path in the temp directory for the length of a test. The destructor deletes the file,
// so a copy would remove it under the original; pass it by reference.
struct TempFile {
    fs::path path;
    explicit TempFile(const std::string& content, bool create = true) {
        static int counter = 0;
        // The static counter gives each TempFile in this process a different name, so loops and
        // tests don't share files.
        path = fs::temp_directory_path() / ("carvell_store_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "_" + std::to_string(counter++) + ".json");
        // Clears a leftover of the same name, which would otherwise make the create = false case
        // find a file.
        fs::remove(path);
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // a store opens it.
        if (create) std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() { fs::remove(path); }
    // Binary mode keeps line endings as written, which SaveLayout depends on.
    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Overwrites the caller's file and loads a store from it. The caller keeps the TempFile, so the
// file outlives the returned store.
ConfigManager store_with(const std::string& content, TempFile& file) {
    std::ofstream(file.path, std::ios::binary) << content;
    return ConfigManager(file.path.string());
}

struct GetCase {
    const char* document;
    const char* path;
    const char* expected;  // JSON text
};

TEST(ConfigStore, Get) {
    // A numeric segment is an index only inside an array: "servers/0/ip" finds the object key "0".
    // Indexes are decimal, so "02" gives the third element. 4294967296 is 2^32, which cut to 32
    // bits would be 0 and wrongly give 10; the twenty-digit index doesn't fit 64 bits either. Both
    // must read as null, like any path that leads nowhere.
    const GetCase cases[] = {
        {R"({"a":{"b":1}})", "", R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "/", R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "a/b", "1"},
        {R"({"a":{"b":1}})", "a//b/", "1"},
        {R"({"a":{"b":1}})", "/a/b", "1"},
        {R"({"a":{"b":1}})", "a/b/c", "null"},
        {R"({"a":{"b":1}})", "x", "null"},
        {R"({"list":[10,20,30]})", "list/02", "30"},
        {R"({"list":[10,20,30]})", "list/03", "null"},
        {R"({"list":[10,20,30]})", "list/x", "null"},
        {R"({"list":[10,20,30]})", "list/99999999999999999999", "null"},
        {R"({"list":[10,20,30]})", "list/4294967296", "null"},
        {R"({"servers":{"0":{"ip":"1.2.3.4"}}})", "servers/0/ip", R"("1.2.3.4")"},
        {R"({"s":"text"})", "s/0", "null"},
    };
    for (const auto& c : cases) {
        TempFile file("");
        ConfigManager store = store_with(c.document, file);
        // Both sides are parsed JSON, so spacing and key order don't matter.
        EXPECT_EQ(store.get(c.path), json::parse(c.expected)) << c.document << " @ " << c.path;
    }
}

TEST(ConfigStore, GetGivesACopy) {
    TempFile file("");
    ConfigManager store = store_with(R"({"a":{"b":1}})", file);
    json copy = store.get("a");
    copy["b"] = 2;
    EXPECT_EQ(store.get("a/b"), 1);
}

struct SetCase {
    const char* document;
    const char* path;
    const char* value;
    const char* expected;  // the document afterwards
    // Matched as a substring of the exception's text.
    const char* error;     // nullptr when set succeeds
};

TEST(ConfigStore, Set) {
    // Writing past the end of an array pads it with empty objects: "list/5" on two elements fills
    // 2, 3 and 4, then stores 7 at 5. Missing steps become objects even when the segment is a
    // number, so "servers/0/name" on {} makes a key "0", not an array. Null on the way is replaced
    // by an object, but a string or number there throws.
    const SetCase cases[] = {
        {"{}", "a/b", "true", R"({"a":{"b":true}})", nullptr},
        {R"({"list":[]})", "list/2", R"("s")", R"({"list":[{},{},"s"]})", nullptr},
        {R"({"list":[1,2]})", "list/5", "7", R"({"list":[1,2,{},{},{},7]})", nullptr},
        {R"({"list":[1,2]})", "list/x", "7", R"({"list":[1,2]})", "Expected array index"},
        {R"({"list":[1,2]})", "list/4294967296", "7", R"({"list":[1,2]})", "Array index too large"},
        {"{}", "", "1", "{}", nullptr},
        {"{}", "/", "1", "{}", nullptr},
        {"{}", "servers/0/name", R"("n")", R"({"servers":{"0":{"name":"n"}}})", nullptr},
        {R"({"a":{"b":1}})", "a/b", "2", R"({"a":{"b":2}})", nullptr},
        {R"({"a":null})", "a/b", "2", R"({"a":{"b":2}})", nullptr},
        {R"({"servers":[{"ip":"x"}]})", "servers/0/account/username", R"("u")",
         R"({"servers":[{"ip":"x","account":{"username":"u"}}]})", nullptr},
        // New members are created beside existing ones.
        {R"({"a":{"list":[1]}})", "a/new/x", "1", R"({"a":{"list":[1],"new":{"x":1}}})", nullptr},
        {R"({"a":{"list":[1]}})", "a/created/list", "1", R"({"a":{"list":[1],"created":{"list":1}}})", nullptr},
        {R"({"s":"text"})", "s/x", "1", R"({"s":"text"})", "type_error"},
        {R"({"n":5})", "n/x/y", "1", R"({"n":5})", "type_error"},
    };
    for (const auto& c : cases) {
        TempFile file("");
        ConfigManager store = store_with(c.document, file);
        std::string error;
        // Caught here so that the document is compared after a failed set too: it must be
        // unchanged.
        try {
            store.set(c.path, json::parse(c.value));
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        else
            EXPECT_EQ(error, "") << c.path;
        EXPECT_EQ(store.get(""), json::parse(c.expected)) << c.document << " @ " << c.path;
    }
}

TEST(ConfigStore, Erase) {
    struct EraseCase {
        const char* document;
        const char* path;
        bool removed;
        const char* expected;
    };
    // Removing an array element closes the gap, so [1,2,3] without index 1 is [1,3]. A bad index
    // returns false here, where set throws. A parent emptied by the removal stays as {}, and the
    // empty path doesn't clear the document.
    const EraseCase cases[] = {
        {R"({"s":[1,2,3]})", "s/1", true, R"({"s":[1,3]})"},
        {R"({"s":[1,2,3]})", "s/5", false, R"({"s":[1,2,3]})"},
        {R"({"s":[1,2,3]})", "s/x", false, R"({"s":[1,2,3]})"},
        {R"({"s":[1,2,3]})", "s/99999999999999999999", false, R"({"s":[1,2,3]})"},
        {R"({"a":{"b":1}})", "a/b", true, R"({"a":{}})"},
        {R"({"a":{"b":1}})", "", false, R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "a/c", false, R"({"a":{"b":1}})"},
        {R"({"a":{"b":1}})", "a/b/c", false, R"({"a":{"b":1}})"},
        {R"({"s":[{"x":1},{"x":2}]})", "s/1/x", true, R"({"s":[{"x":1},{}]})"},
    };
    for (const auto& c : cases) {
        TempFile file("");
        ConfigManager store = store_with(c.document, file);
        EXPECT_EQ(store.erase(c.path), c.removed) << c.path;
        EXPECT_EQ(store.get(""), json::parse(c.expected)) << c.path;
    }
}

TEST(ConfigStore, LoadStopsAfterTheFirstValue) {
    // The stray brace would be a syntax error if parsing went on past the first value.
    TempFile file(R"({"a":1} trailing text {)");
    ConfigManager store(file.path.string());
    EXPECT_TRUE(store.is_valid());
    EXPECT_EQ(store.get("a"), 1);
}

TEST(ConfigStore, UnreadableFilesGiveAnInvalidEmptyDocument) {
    // An empty file and one starting with a comment count as invalid, yet not as missing:
    // file_missing is kept for a path with no file.
    for (const char* content : {"{", "", "// comment\n{}", "not json"}) {
        TempFile file(content);
        ConfigManager store(file.path.string());
        EXPECT_FALSE(store.is_valid()) << content;
        EXPECT_FALSE(store.file_missing()) << content;
        EXPECT_EQ(store.get(""), json::object()) << content;
    }
    TempFile missing("", false);
    ConfigManager store(missing.path.string());
    EXPECT_FALSE(store.is_valid());
    EXPECT_TRUE(store.file_missing());
    EXPECT_EQ(store.get(""), json::object());
}

TEST(ConfigStore, SaveLayout) {
    TempFile file(R"({"z":1,"a":{"y":[],"b":{}},"u":"h\u00e9"})");
    ConfigManager store(file.path.string());
    ASSERT_TRUE(store.save());
    const std::string nl =
#ifdef _WIN32
        "\r\n";
#else
        "\n";
#endif
    std::string expected = "{" + nl + "    \"a\": {" + nl + "        \"b\": {}," + nl + "        \"y\": []" + nl +
                           "    }," + nl + "    \"u\": \"h\xc3\xa9\"," + nl + "    \"z\": 1" + nl + "}";
    EXPECT_EQ(file.read(), expected);
}

TEST(ConfigStore, SaveWithInvalidUtf8FailsAndLeavesTheFileAlone) {
    TempFile file(R"({"a":1})");
    ConfigManager store(file.path.string());
    // The bytes FF and FE can't occur in UTF-8. set takes them, so the error shows only in save,
    // which must fail before it truncates the file.
    store.set("bad", std::string("\xff\xfe"));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(file.read(), R"({"a":1})");
}

TEST(ConfigStore, SaveToAnUnopenableFileFails) {
    // The parent folder doesn't exist, and save must report that instead of creating it.
    ConfigManager store((fs::temp_directory_path() / "no-such-dir" / "x.json").string());
    EXPECT_FALSE(store.save());
}

}  // namespace
