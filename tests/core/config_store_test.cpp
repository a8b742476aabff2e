// The JSON store: paths, get/set/erase, loading and saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "carvell/core/config.hpp"
#include "config_test_support.hpp"
#include "carvell/core/utf8.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// A file alone in a folder of its own, so runs side by side never share it.
struct TempFile {
    fs::path folder;
    fs::path path;
    // With create false the folder exists but store.json does not, which gives tests a path to a
    // missing file. The throw comes before path is set, and since the constructor then has not
    // finished, the destructor does not run on an empty folder name.
    explicit TempFile(const std::string& content, bool create = true) : folder(make_temp_dir("carvell_store_")) {
        if (folder.empty()) throw std::runtime_error("no temporary folder");
        path = folder / "store.json";
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it, so the content is on disk before a ConfigManager opens the path.
        if (create) std::ofstream(path, std::ios::binary) << content;
    }
    ~TempFile() {
        // The error_code form keeps a failed removal from throwing out of the destructor, which
        // would end the whole test run.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Overwrites whatever the TempFile held and loads the store from it. The caller keeps the
// TempFile, because its destructor removes the folder that the store's path points into.
ConfigManager store_with(const std::string& content, TempFile& file) {
    std::ofstream(file.path, std::ios::binary) << content;
    return ConfigManager(file.path.string());
}

struct GetCase {
    const char* document;
    const char* path;
    // It is parsed before the comparison, so key order and spacing do not matter.
    const char* expected;  // JSON text
};

// Empty path components are skipped, so "a//b/" reads as a, then b, and "/" is the whole document.
// Anything that cannot be reached gives null instead of an exception. An index may have leading
// zeros: "02" is 2 and finds 30. 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits
// and wrongly find 10. Under an object "0" is an ordinary key, as in servers/0/ip.
TEST(ConfigStore, Get) {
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

// The expected document is given for failing cases too, since a refused set must leave the
// document as it was.
struct SetCase {
    const char* document;
    const char* path;
    const char* value;
    const char* expected;  // the document afterwards
    const char* error;     // nullptr when set succeeds
};

// Missing containers are created as objects, even when the component is a number: servers/0/name
// on {} makes a "0" member, not an array. A null on the way becomes an object, while text or a
// number on the way raises a type error. Arrays grow by padding with empty objects, so list/5 on
// two elements adds three of them before the 7. Because of that padding an index far past the end
// is refused, even one that fits in 32 bits. Setting the root does nothing and raises nothing.
TEST(ConfigStore, Set) {
    const SetCase cases[] = {
        {"{}", "a/b", "true", R"({"a":{"b":true}})", nullptr},
        {R"({"list":[]})", "list/2", R"("s")", R"({"list":[{},{},"s"]})", nullptr},
        {R"({"list":[1,2]})", "list/5", "7", R"({"list":[1,2,{},{},{},7]})", nullptr},
        {R"({"list":[1,2]})", "list/x", "7", R"({"list":[1,2]})", "Expected array index"},
        {R"({"list":[1,2]})", "list/4294967296", "7", R"({"list":[1,2]})", "Array index too large"},
        // Far past the end would mean billions of empty objects.
        {R"({"list":[1,2]})", "list/4294967295", "7", R"({"list":[1,2]})", "Array index too large"},
        {R"({"list":[1,2]})", "list/99999999/x", "7", R"({"list":[1,2]})", "Array index too large"},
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
        // Stays empty when set does not throw, so the same string serves the cases that succeed
        // and those that fail.
        std::string error;
        try {
            store.set(c.path, json::parse(c.value));
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
        else
            EXPECT_EQ(error, "") << c.path;
        // Runs after a caught exception as well, and so catches a set that created part of the
        // path before it gave up.
        EXPECT_EQ(store.get(""), json::parse(c.expected)) << c.document << " @ " << c.path;
    }
}

// Unlike set, erase does not throw for a bad array index: "x" and a number too long for an integer
// both just return false. Removing an element closes the gap, so [1,2,3] without index 1 is [1,3],
// and a parent that becomes empty stays in place. The root cannot be erased.
TEST(ConfigStore, Erase) {
    struct EraseCase {
        const char* document;
        const char* path;
        bool removed;
        const char* expected;
    };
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
    TempFile file(R"({"a":1} trailing text {)");
    ConfigManager store(file.path.string());
    EXPECT_TRUE(store.is_valid());
    EXPECT_EQ(store.get("a"), 1);
}

// A file that exists but does not parse is invalid without being missing, and a file that is not
// there is both. In either state the document is an empty object rather than null. Text before the
// value, such as the comment line here, does make a file unreadable, unlike text after it.
TEST(ConfigStore, UnreadableFilesGiveAnInvalidEmptyDocument) {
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
    // The bytes ff and fe cannot occur in UTF-8. The set accepts them all the same, and the
    // problem first shows when the document is turned into text by save, which has to report it by
    // returning false.
    store.set("bad", std::string("\xff\xfe"));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(file.read(), R"({"a":1})");
}

TEST(ConfigStore, SaveToAnUnopenableFileFails) {
    // The parent folder does not exist and save does not create it. Constructing a store on such a
    // path does not throw.
    ConfigManager store((fs::temp_directory_path() / "no-such-dir" / "x.json").string());
    EXPECT_FALSE(store.save());
}

// Containers nested depth deep around a scalar, as JSON text.
std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text;
    // The exact length: all the openings and closings plus one character for the scalar. Depths
    // here go up to 200000. As an example, nested(2) is [[1]].
    text.reserve(depth * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// The limit counts containers, the root included. With a limit of 128, the root object around 127
// arrays loads, and one more array makes 129 and is refused. The very deep documents stand for
// input on which a recursive walk could run out of stack.
TEST(ConfigStore, FilesNestedTooDeeplyAreRefusedLikeUnparsableOnes) {
    struct DepthCase {
        std::string document;
        bool valid;
    };
    const DepthCase cases[] = {
        // The top-level object is the first level.
        {R"({"servers":)" + nested(kMaxConfigDepth - 1) + "}", true},
        {R"({"servers":)" + nested(kMaxConfigDepth) + "}", false},
        {R"({"servers":)" + nested(100000) + "}", false},
        {R"({"other":)" + nested(100000, R"({"a":)", "}") + R"(,"servers":[]})", false},
        {nested(kMaxConfigDepth + 1, "[", "]"), false},
        // Brackets inside strings are text, and what follows the first value is ignored.
        {R"({"name":")" + std::string(1000, '[') + R"(\"[["})", true},
        {R"({"a":1} )" + nested(1000), true},
        // A byte-order mark, or any byte the parser may pass over, does not hide what follows.
        {"\xEF\xBB\xBF" R"({"a":1})", true},
        {"\xEF\xBB\xBF" R"({"version":"1.0.0","servers":[)" + nested(200000) + "]}", false},
        {"\xEF\xBB\xBF" R"({"other":)" + nested(200000) + R"(,"servers":[]})", false},
        {"\x01" + nested(200000), false},
    };
    for (const auto& c : cases) {
        TempFile file(c.document);
        ConfigManager store(file.path.string());
        // The message shows just the first 60 characters, because some of these documents are
        // hundreds of kilobytes long.
        EXPECT_EQ(store.is_valid(), c.valid) << c.document.substr(0, 60);
        if (!c.valid) {
            EXPECT_EQ(store.get(""), json::object());
            // The wording tells a depth refusal from an ordinary parse error. It is expected even
            // for the document that starts with the byte 01, so the depth has to be reported there
            // and not the odd byte.
            EXPECT_NE(store.lastError().find("levels deep"), std::string::npos) << store.lastError();
        }
        // Copying and writing the document stay bounded either way.
        EXPECT_NO_THROW(store.get("").dump(4));
    }
}

// The depth of a set is the containers along the path plus those inside the value. "x" with 127
// nested arrays gives the root plus 127, exactly 128. "x/y" with the same value adds the object at
// x, which makes 129 and is refused.
TEST(ConfigStore, SetNeverBuildsADocumentNestedTooDeeply) {
    std::string at_limit_path, too_deep_path;
    // Gives 128 components. The last one names the value itself, so the containers are the root
    // and the 127 objects before it. The extra "a" below adds one component and with it a 129th
    // container.
    for (std::size_t i = 0; i < kMaxConfigDepth; ++i) at_limit_path += "a/";
    too_deep_path = at_limit_path + "a";
    const json deep_value = json::parse(nested(kMaxConfigDepth));
    struct DeepSet {
        std::string path;
        json value;
        bool accepted;
    };
    const DeepSet cases[] = {
        {at_limit_path, 1, true},                                       // 128 containers hold the value
        {too_deep_path, 1, false},
        {"x", json::parse(nested(kMaxConfigDepth - 1)), true},          // root + 127
        {"x", deep_value, false},
        {"x/y", json::parse(nested(kMaxConfigDepth - 1)), false},
        {std::string(200000, '/') + "z", 1, true},                      // empty components do not count
    };
    for (const auto& c : cases) {
        TempFile file("{}");
        ConfigManager store(file.path.string());
        std::string error;
        try {
            store.set(c.path, c.value);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (c.accepted) {
            // Prints the length of the path, since one of the paths is 200001 characters long.
            EXPECT_EQ(error, "") << c.path.size();
        } else {
            EXPECT_EQ(error, "Too deeply nested") << c.path.size();
            EXPECT_EQ(store.get(""), json::object()) << "a refused set leaves nothing behind";
        }
        // Done for refused sets too, where it writes the untouched empty object. Reading the file
        // back ties the two limits together: what set accepts, loading must accept as well.
        EXPECT_TRUE(store.save());
        ConfigManager reread(file.path.string());
        EXPECT_EQ(reread.is_valid(), true) << "what is saved can be read back";
    }
}

// Names in a folder, for spotting leftover temporary files.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8::from_path(entry.path().filename()));
    // A directory iterator gives names in no fixed order, so they are sorted to be comparable with
    // a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigSave : public ::testing::Test {
protected:
    void SetUp() override {
        folder = make_temp_dir("carvell_save_");
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, which is
        // why that checks for an empty folder.
        ASSERT_FALSE(folder.empty()) << "no temporary folder";
    }
    void TearDown() override {
        if (!folder.empty()) fs::remove_all(folder);
    }
    // Returns the path as UTF-8, so a test can write the file and construct a store on it in one
    // expression.
    std::string write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return utf8::from_path(path);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path folder;
};

TEST_F(ConfigSave, ReplacesTheFileAndLeavesNothingElseBehind) {
    const fs::path file = folder / "launcher.config.json";
    ConfigManager store(write(file, R"({"a":1})"));
    store.set("b", 2);
    ASSERT_TRUE(store.save()) << store.lastError();
    EXPECT_EQ(json::parse(read(file)), json::parse(R"({"a":1,"b":2})"));
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"launcher.config.json"});
}

// Saving must not damage the old file when the new one cannot be written completely. The file size
// limit plays the part of the full disk.
TEST_F(ConfigSave, AFullDiskLeavesTheOldFileByteForByte) {
    const std::uint64_t limit = 64 * 1024;
    auto available = FileSizeLimit::available(limit);
    if (!available) GTEST_SKIP() << "no file size limit is set for this run";
    const fs::path file = folder / "launcher.config.json";
    // Spaced differently from what save produces, so rewriting the same data would also show up in
    // the byte comparison.
    const std::string old_text = "{\n    \"servers\": [ {\"ip\": \"1.2.3.4\"} ]\n}";
    ConfigManager store(write(file, old_text));
    ASSERT_TRUE(store.is_valid());
    // Twice the limit, so the document cannot fit whatever its layout: a limit of 65536 bytes
    // gives a filler of 131072.
    store.set("filler", std::string(static_cast<std::size_t>(*available) * 2, 'x'));
    {
        // The limit holds inside these braces, where only the save runs. Its destructor restores
        // the old limit before the checks and the second save.
        FileSizeLimit full(*available);
        EXPECT_FALSE(store.save());
    }
    EXPECT_FALSE(store.lastError().empty());
    EXPECT_EQ(read(file), old_text);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"launcher.config.json"});
#ifndef _WIN32
    // With room again the same document is written whole (under Wine the limit holds
    // for the whole run).
    ASSERT_TRUE(store.save()) << store.lastError();
    EXPECT_EQ(ConfigManager(utf8::from_path(file)).get("filler").get<std::string>().size(), *available * 2);
#endif
}

TEST_F(ConfigSave, WorksInAFolderWithANonAsciiName) {
    // The last name is split into two literals because a hex escape takes in as many hex digits as
    // follow it: without the split, the "a" of "am" would become part of \xab.
    const fs::path unicode = folder / utf8::to_path("\xd0\xa1\xd1\x82\xd0\xb8\xd0\xbc") / utf8::to_path("\xe6\xb8\xb8\xe6\x88\x8f") /
                             utf8::to_path("st\xc3\xab" "am");
    fs::create_directories(unicode);
    const std::string path = utf8::from_path(unicode / "launcher.config.json");
    // The folder exists by now but the file does not, so this checks that a missing file is
    // recognised under such a path as well.
    ConfigManager missing(path);
    EXPECT_TRUE(missing.file_missing());
    write(unicode / "launcher.config.json", R"({"a":"\u00e9"})");
    ConfigManager store(path);
    ASSERT_TRUE(store.is_valid()) << store.lastError();
    EXPECT_EQ(store.get("a"), "\xc3\xa9");
    store.set("b", "\xe6\xb8\xb8");
    ASSERT_TRUE(store.save()) << store.lastError();
    ConfigManager reread(path);
    EXPECT_EQ(reread.get("b"), "\xe6\xb8\xb8");
    EXPECT_EQ(folder_names(unicode), std::vector<std::string>{"launcher.config.json"});
}

}  // namespace
