// Server addresses and ports: one reading for the add dialog and the file.
#include <gtest/gtest.h>

#include "carvell/core/address.hpp"

namespace {

TEST(Address, Ipv4IsDottedDecimalOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", true},   {"0.0.0.0", true},        {"255.255.255.255", true}, {"8.8.8.8", true},
        {"0177.0.0.1", false}, {"010.010.010.010", false}, {"127.1", false},       {"0x7f.0.0.1", false},
        {"2130706433", false}, {"256.0.0.1", false},     {"1.2.3.4.", false},       {"1.2.3.4 ", false},
        {" 1.2.3.4", false},   {"1..2.3", false},        {"1.2.3", false},          {"1.2.3.4.5", false},
        {"+1.2.3.4", false},   {"1.2.3.-4", false},      {"", false},               {"00.0.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(address::parse_ipv4(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(*address::parse_ipv4("10.20.30.40"), (address::Ipv4{10, 20, 30, 40}));
}

TEST(Address, PortIsDecimalOneTo65535) {
    struct Case {
        const char* text;
        int value;  // 0: refused
    };
    const Case cases[] = {
        {"1", 1},   {"17017", 17017}, {"65535", 65535}, {"0", 0},    {"65536", 0}, {"82553", 0},
        {"017017", 0}, {"00080", 0},  {"+80", 0},       {"-1", 0},   {" 80", 0},   {"80 ", 0},
        {"0x50", 0}, {"", 0},         {"abc", 0},       {"4294967297", 0},
    };
    for (const auto& c : cases) {
        auto port = address::parse_port(c.text);
        EXPECT_EQ(port ? *port : 0, c.value) << c.text;
    }
}

TEST(Address, HostNamesGoToTheResolverButNumbersInDisguiseDoNot) {
    struct Case {
        const char* text;
        bool host;
    };
    const Case cases[] = {
        {"localhost", true},      {"play.example.com", true}, {"example.com.", true}, {"1e100.net", true},
        {"a-b.c", true},          {"0x7f.1", false},          {"0177.1", false},      {"2130706433", false},
        {"1.2.3.4", false},       {"-a.com", false},          {"a-.com", false},      {"a..com", false},
        {"a b.com", false},       {"a_b.com", false},         {"", false},            {".", false},
        {"caf\xc3\xa9.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(address::is_host_name(c.text), c.host) << c.text;
    EXPECT_FALSE(address::is_host_name(std::string(64, 'a') + ".com"));
    EXPECT_TRUE(address::is_host_name(std::string(63, 'a') + ".com"));
}

TEST(Address, SameServerComparesWhatIsReached) {
    EXPECT_TRUE(address::same_server("10.0.0.1", "17017", "10.0.0.1", "17017"));
    EXPECT_FALSE(address::same_server("10.0.0.1", "17017", "10.0.0.1", "17018"));
    EXPECT_TRUE(address::same_server("Play.Example.com", "1", "play.example.com.", "1"));
    EXPECT_TRUE(address::same_server("::1", "1", "0:0:0:0:0:0:0:1", "1"));
    EXPECT_FALSE(address::same_server("10.0.0.1", "1", "10.0.0.2", "1"));
    EXPECT_FALSE(address::same_server("0177.0.0.1", "1", "127.0.0.1", "1")) << "not an address at all";
}

}  // namespace
