// Password protection bound to this user: round trip, tampering, plain values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carvell/core/base64.hpp"
#include "carvell/core/password.hpp"
#include "test_paths.hpp"

#ifndef _WIN32
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "carvell/core/logger.hpp"
#endif

namespace {

namespace fs = std::filesystem;

// Gives each test a data folder of its own, so a key made by one test cannot open or disturb
// another's values. On Windows SetUp does nothing and both paths stay empty.
class Password : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        scratch = make_temp_dir("carvell_pw_");
        ASSERT_FALSE(scratch.empty()) << "no temporary folder";
        // Not made yet, as on a first run: the key's folders are the code's to create.
        home = scratch / "data";
        // Must be set before the first protect or unprotect of a test, since the key file is
        // looked for under this folder.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
#endif
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, and on Windows scratch is never set, so an empty
        // path is skipped.
        if (!scratch.empty()) fs::remove_all(scratch);
    }
    fs::path scratch;
    fs::path home;
};

TEST_F(Password, RoundTrip) {
    for (const std::string& plain : std::vector<std::string>{"a", "pass word \"quoted\"", "\xc3\xa9t\xc3\xa9", std::string(300, 'x')}) {
        auto sealed = password::protect(plain);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(password::isProtected(*sealed));
        // The one-byte sample "a" is left out: a single letter can turn up in the encoded text by
        // chance, which would prove nothing.
        if (plain.size() > 3) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        EXPECT_EQ(password::unprotect(*sealed), plain);
    }
}

TEST_F(Password, EmptyStaysEmpty) {
    // protect returns an optional, so this comparison holds just for a present, empty string; a
    // failure would not match.
    EXPECT_EQ(password::protect(""), "");
    EXPECT_FALSE(password::isProtected(""));
}

TEST_F(Password, SameTextProtectsDifferentlyEachTime) {
    // Two failed calls would compare equal as empty optionals, so this also fails when nothing
    // could be sealed.
    EXPECT_NE(password::protect("same"), password::protect("same"));
}

// The protected bytes with one bit flipped at position i, in the stored form.
std::string flip_bit(const std::string& sealed, std::size_t i) {
    // A sealed value is a scheme name, a colon and base64 text. The flip is made on the decoded
    // bytes and encoded again, so the text stays valid base64 and a rejection has to come from the
    // scheme itself. The value passed in must decode, as the result is dereferenced unchecked.
    const auto colon = sealed.find(':');
    std::string blob = *base64::decode(sealed.substr(colon + 1));
    blob[i % blob.size()] ^= 0x01;
    return sealed.substr(0, colon + 1) + base64::encode(blob);
}

TEST_F(Password, TamperedValuesAreRejected) {
    const std::string sealed = *password::protect("secret");
    // Counted in decoded bytes, not characters, so the loop below flips one bit in each byte
    // exactly once.
    const std::size_t size = base64::decode(sealed.substr(sealed.find(':') + 1))->size();
    // The end of the protected bytes carries the ciphertext and its authentication.
    EXPECT_FALSE(password::unprotect(flip_bit(sealed, size - 1)).has_value());
    // No single flipped bit anywhere ever yields a wrong password: rejected, or (for
    // header fields a protection scheme ignores) the right one.
    for (std::size_t i = 0; i < size; ++i) {
        auto opened = password::unprotect(flip_bit(sealed, i));
        if (opened) {
            EXPECT_EQ(*opened, "secret") << "bit flipped at byte " << i;
        }
    }
    // Four characters are one whole base64 group, so the shortened text still decodes, with one to
    // three bytes missing from the end.
    EXPECT_FALSE(password::unprotect(sealed.substr(0, sealed.size() - 4)).has_value());
    EXPECT_FALSE(password::unprotect(sealed + "!").has_value());
}

TEST_F(Password, PlainAndForeignValues) {
    EXPECT_FALSE(password::isProtected("hunter2"));
    EXPECT_FALSE(password::unprotect("hunter2").has_value());
    // The other platform's scheme is recognised as protected but cannot be opened here.
    const char* foreign =
#ifdef _WIN32
        "aesgcm:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
#else
        "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
#endif
    EXPECT_TRUE(password::isProtected(foreign));
    EXPECT_FALSE(password::unprotect(foreign).has_value());
}

#ifndef _WIN32
TEST_F(Password, KeyFileIsPrivateAndBindsTheValue) {
    // Sealing comes first because it is what creates the key file checked next.
    auto sealed = *password::protect("secret");
    struct stat st {};
    ASSERT_EQ(stat((home / "carvell-online" / "password.key").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another user's key (another data folder) cannot open it.
    fs::path other = home / "other";
    // The variable changes within the same process, so this passes only if the key's location is
    // worked out again and not kept from the first call.
    setenv("XDG_DATA_HOME", other.c_str(), 1);
    EXPECT_FALSE(password::unprotect(sealed).has_value());
}

// The launcher's log lines for one test, as "level|message".
class KeyFileLog {
public:
    KeyFileLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
        sink->set_pattern("%l|%v");
        logger::g_logger = std::make_shared<spdlog::logger>("TEST", sink);
    }
    // The logger's sink writes into m_stream by reference, so the global logger is dropped here,
    // before the stream member is destroyed. It is left null, not set back to an earlier logger.
    ~KeyFileLog() { logger::g_logger.reset(); }
    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
};

class PasswordKey : public Password {
protected:
    fs::path key() const { return home / "carvell-online" / "password.key"; }
    // The default mode is already 0600, so a warning in the log comes from the key's content and
    // not from its permissions.
    void write_key(const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        fs::create_directories(key().parent_path());
        std::ofstream(key(), std::ios::binary) << bytes;
        fs::permissions(key(), mode);
    }
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(key().parent_path())) names.push_back(entry.path().filename());
        // Directory order is unspecified. Once sorted, "password.key" comes before
        // "password.key.broken-...", which the checks by index rely on.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PasswordKey, ADamagedKeyFileIsMovedAsideAndReplaced) {
    // Empty is what a launcher that died between creating and writing the key left.
    for (const std::string& damaged : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        // Clears the previous round's key and its moved-aside copy; otherwise the count of two
        // names would fail from the second round on.
        fs::remove_all(home);
        write_key(damaged);
        KeyFileLog log;
        auto sealed = password::protect("secret");
        ASSERT_TRUE(sealed.has_value()) << damaged.size();
        EXPECT_EQ(password::unprotect(*sealed), "secret");
        EXPECT_EQ(fs::file_size(key()), 32u);
        EXPECT_NE(log.text().find("warning|"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("must be typed again"), std::string::npos) << log.text();
        const auto names = folder_names();
        ASSERT_EQ(names.size(), 2u) << "the key and the damaged one, nothing else";
        EXPECT_EQ(names[0], "password.key");
        EXPECT_EQ(names[1].rfind("password.key.broken-", 0), 0u) << names[1];
        EXPECT_EQ(fs::file_size(key().parent_path() / names[1]), damaged.size());
    }
}

TEST_F(PasswordKey, AKeyReadableByOthersIsTightenedWithAWarning) {
    auto sealed = *password::protect("secret");
    fs::permissions(key(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Created after the first protect, so lines logged while the key was being made are not
    // counted.
    KeyFileLog log;
    EXPECT_EQ(password::unprotect(sealed), "secret");
    struct stat st {};
    ASSERT_EQ(stat(key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(log.text().find("warning|"), std::string::npos);
    EXPECT_NE(log.text().find("0600"), std::string::npos) << log.text();
    // A private key says nothing.
    KeyFileLog quiet;
    EXPECT_EQ(password::unprotect(sealed), "secret");
    EXPECT_EQ(quiet.text(), "");
}

TEST_F(PasswordKey, AKeyThatIsALinkIsRefusedAndItsTargetLeftAlone) {
    fs::create_directories(key().parent_path());
    const fs::path other = home / "some-other-32-byte-file";
    // The target has exactly the length of a valid key, so a refusal is due to the link and not to
    // the size.
    std::ofstream(other, std::ios::binary) << std::string(32, 'o');
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    fs::create_symlink(other, key());
    KeyFileLog log;
    EXPECT_FALSE(password::protect("secret").has_value());
    // protect gives nothing to open here, so a value with the right scheme name is built by hand.
    EXPECT_FALSE(password::unprotect("aesgcm:" + base64::encode(std::string(40, 'x'))).has_value());
    EXPECT_NE(log.text().find("warning|"), std::string::npos);
    EXPECT_NE(log.text().find("symbolic link"), std::string::npos) << log.text();
    struct stat st {};
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target is not chmodded";
    EXPECT_TRUE(fs::is_symlink(key()));
}

TEST_F(PasswordKey, FirstUsesRacingInSeveralProcessesAgreeOnOneKey) {
    // Each child seals a password at the same moment; every sealed value must open
    // with the one key that ends up in the file.
    constexpr int kChildren = 8;
    int pipes[kChildren][2];
    for (int i = 0; i < kChildren; ++i) {
        ASSERT_EQ(pipe(pipes[i]), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto sealed = password::protect("racer");
            std::string out = sealed ? *sealed : std::string("failed");
            if (write(pipes[i][1], out.data(), out.size()) < 0) _exit(2);
            // _exit ends the child at once, so it neither goes on with the test nor flushes output
            // buffers copied from the parent.
            _exit(0);
        }
        // The read loop below ends when no write end is open. Closing the parent's copy before the
        // next fork also keeps later children from inheriting it.
        close(pipes[i][1]);
    }
    for (int i = 0; i < kChildren; ++i) {
        std::string sealed;
        char buffer[512];
        for (ssize_t n; (n = read(pipes[i][0], buffer, sizeof buffer)) > 0;) sealed.append(buffer, static_cast<std::size_t>(n));
        close(pipes[i][0]);
        // A child that could not seal sends "failed", which has no scheme name and so does not
        // open.
        EXPECT_EQ(password::unprotect(sealed), "racer") << "child " << i << ": " << sealed;
    }
    for (int i = 0; i < kChildren; ++i) wait(nullptr);
    // The exact list also shows that no racer took another's unfinished key for a damaged one and
    // moved it aside.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"password.key"});
    EXPECT_EQ(fs::file_size(key()), 32u);
}
#endif

TEST(Base64, RoundTripAndRejects) {
    // The last sample is given its length because it starts with a zero byte, which would
    // otherwise end the string.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64::decode(base64::encode(s)), s);
    EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
    // Two bytes are 16 bits, spread over three characters of 6 bits with two zero bits left over.
    // "8" stands for 60 (111100) and fits; "9" is 61 (111101), which sets a spare bit, so "Zm9="
    // is refused below.
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    // Only the canonical text of some bytes decodes: the bits under the padding are zero.
    for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm9v!mFy", "=Zm8", "Zm9=", "Zh==", "Zm8=Zm8="}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

}  // namespace
