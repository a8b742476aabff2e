// Password protection bound to this user: round trip, tampering, plain values.
#include <gtest/gtest.h>

#include <filesystem>

#include "utils/base64.hpp"
#include "utils/password.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

class Password : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        home = fs::temp_directory_path() / ("carvell_pw_" + std::to_string(std::rand()));
        setenv("XDG_DATA_HOME", home.c_str(), 1);
#endif
    }
    void TearDown() override {
        if (!home.empty()) fs::remove_all(home);
    }
    fs::path home;
};

TEST_F(Password, RoundTrip) {
    for (const std::string& plain : std::vector<std::string>{"a", "pass word \"quoted\"", "\xc3\xa9t\xc3\xa9", std::string(300, 'x')}) {
        auto sealed = password::protect(plain);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(password::isProtected(*sealed));
        if (plain.size() > 3) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        EXPECT_EQ(password::unprotect(*sealed), plain);
    }
}

TEST_F(Password, EmptyStaysEmpty) {
    EXPECT_EQ(password::protect(""), "");
    EXPECT_FALSE(password::isProtected(""));
}

TEST_F(Password, SameTextProtectsDifferentlyEachTime) {
    EXPECT_NE(password::protect("same"), password::protect("same"));
}

// The protected bytes with one bit flipped at position i, in the stored form.
std::string flip_bit(const std::string& sealed, std::size_t i) {
    const auto colon = sealed.find(':');
    std::string blob = *base64::decode(sealed.substr(colon + 1));
    blob[i % blob.size()] ^= 0x01;
    return sealed.substr(0, colon + 1) + base64::encode(blob);
}

TEST_F(Password, TamperedValuesAreRejected) {
    const std::string sealed = *password::protect("secret");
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
    auto sealed = *password::protect("secret");
    struct stat st {};
    ASSERT_EQ(stat((home / "carvell-online" / "password.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another user's key (another data folder) cannot open it.
    fs::path other = home / "other";
    setenv("XDG_DATA_HOME", other.c_str(), 1);
    EXPECT_FALSE(password::unprotect(sealed).has_value());
}
#endif

TEST(Base64, RoundTripAndRejects) {
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64::decode(base64::encode(s)), s);
    EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm9v!mFy", "=Zm8"}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

}  // namespace
