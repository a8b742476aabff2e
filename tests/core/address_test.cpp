// Server addresses and ports: one reading for the listing client, the add dialog and the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvell/core/address.hpp"
#include "carvell/core/panels.hpp"
#include "kivlist.h"

namespace {

// One table, asked of kivlist and of the launcher's wrappers: the answers must agree.
TEST(Address, PortsReadTheSameEverywhere) {
    struct Case {
        const char* text;
        int value;  // 0: refused
    };
    // A port is plain decimal without a sign or leading zero. 103099 checks the range: cut to 16
    // bits it would pass as 37563.
    const Case cases[] = {
        {"1", 1},  {"65535", 65535}, {"0", 0},  {"65536", 0}, {"017017", 0},
        {"+1", 0}, {"", 0},          {"1a", 0}, {"103099", 0}, {"17017", 17017},
    };
    // With no servers listed, the dialog's answer cannot depend on a duplicate.
    const std::vector<Server> none;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("port '") + c.text + "'");
        EXPECT_EQ(kivParsePort(c.text), c.value);
        const auto port = address::parse_port(c.text);
        EXPECT_EQ(port ? *port : 0, c.value);
        // port_problem returns a reason, or nothing when the port is usable, hence the negation.
        EXPECT_EQ(!address::port_problem(c.text), c.value != 0);  // the file reader's check
        if (*c.text) {  // an empty port is the dialog's default one
            EXPECT_EQ(panel::check_add_dialog("10.0.0.1", c.text, none).port_valid, c.value != 0);
        }
    }
}

TEST(Address, NamesReadTheSameEverywhere) {
    struct Case {
        const char* text;
        int kind;  // KIV_NAME_*
    };
    const Case cases[] = {
        {"127.0.0.1", KIV_NAME_IPV4},
        {"0177.0.0.1", KIV_NAME_BAD_IPV4},
        {"010.010.010.010", KIV_NAME_BAD_IPV4},
        {"256.1.1.1", KIV_NAME_BAD_IPV4},
        {"1.2.3", KIV_NAME_BAD_IPV4},
        {"1.2.3.4.5", KIV_NAME_BAD_IPV4},
        {"0x7f.1", KIV_NAME_BAD_IPV4},
        {"play.example.net", KIV_NAME_HOST},
        {"localhost", KIV_NAME_HOST},
        {"-bad", KIV_NAME_INVALID},
        {"a..b", KIV_NAME_INVALID},
        {"with space", KIV_NAME_INVALID},
        {"", KIV_NAME_INVALID},
        {"::1", KIV_NAME_IPV6},
        {"::", KIV_NAME_IPV6},
        {"2001:db8::1", KIV_NAME_IPV6},
        {"[::1]", KIV_NAME_IPV6},
        {"[2001:db8::1]", KIV_NAME_IPV6},
        {"::ffff:127.0.0.1", KIV_NAME_IPV6},
        {"1:2:3:4:5:6:7:8", KIV_NAME_IPV6},
        {"1:2:3:4:5:6:7::", KIV_NAME_IPV6},
        {"1:2:3:4:5:6:7:8:9", KIV_NAME_INVALID},
        {"1:2:3:4:5:6:7", KIV_NAME_INVALID},
        {"1::2::3", KIV_NAME_INVALID},
        {":::1", KIV_NAME_INVALID},
        {"12345::1", KIV_NAME_INVALID},
        {"::ffff:0177.0.0.1", KIV_NAME_INVALID},
        {"[::1", KIV_NAME_INVALID},
        {"::1]", KIV_NAME_INVALID},
        {"fe80::1%eth0", KIV_NAME_INVALID},
        {"127.0.0.1:17017", KIV_NAME_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address '") + c.text + "'");
        EXPECT_EQ(kivNameKind(c.text), c.kind);
        // A null output asks only whether the text is valid.
        EXPECT_EQ(kivParseIPv4(c.text, nullptr) == 1, c.kind == KIV_NAME_IPV4);
        EXPECT_EQ(kivParseIPv6(c.text, nullptr) == 1, c.kind == KIV_NAME_IPV6);
        EXPECT_EQ(kivIsHostName(c.text) == 1, c.kind == KIV_NAME_HOST);
        EXPECT_EQ(address::parse_ipv4(c.text).has_value(), c.kind == KIV_NAME_IPV4);
        EXPECT_EQ(address::parse_ipv6(c.text).has_value(), c.kind == KIV_NAME_IPV6);
        EXPECT_EQ(address::is_ipv6(c.text), c.kind == KIV_NAME_IPV6);
        EXPECT_EQ(address::is_host_name(c.text), c.kind == KIV_NAME_HOST);
        // The file keeps addresses, names and IPv6 entries; the add dialog takes IPv4 only.
        EXPECT_EQ(!address::host_problem(c.text),
                  c.kind == KIV_NAME_IPV4 || c.kind == KIV_NAME_HOST || c.kind == KIV_NAME_IPV6);
        EXPECT_EQ(panel::is_ipv4_text(c.text), c.kind == KIV_NAME_IPV4);
        // IPv6 is the one kind that is well formed yet unsupported. Invalid text gives no reason
        // here, because host_problem reports it.
        EXPECT_EQ(address::unsupported_reason(c.text).value_or(""),
                  c.kind == KIV_NAME_IPV6 ? "IPv6 addresses are not supported" : "");
    }
}

TEST(Address, Ipv6Bytes) {
    using B = address::Ipv6;
    // The sixteen bytes are in network order, so the last group of "::1" ends up in the final
    // byte.
    EXPECT_EQ(*address::parse_ipv6("::1"), (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(*address::parse_ipv6("[::1]"), *address::parse_ipv6("::1"));
    EXPECT_EQ(*address::parse_ipv6("2001:DB8::1"),
              (B{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // A dotted IPv4 tail fills the last four bytes, the place of two groups.
    EXPECT_EQ(*address::parse_ipv6("::ffff:127.0.0.1"),
              (B{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}));
    // Seven groups are written out and "::" supplies the eighth as zero.
    EXPECT_EQ(*address::parse_ipv6("1:2:3:4:5:6:7::"), (B{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}));
    EXPECT_EQ(*address::parse_ipv6("1:0:0:0:0:0:0:abcd"), *address::parse_ipv6("1::abcd"));
    unsigned char v4[4] = {};
    ASSERT_EQ(kivParseIPv4("10.20.30.255", v4), 1);
    EXPECT_EQ(v4[0], 10);
    EXPECT_EQ(v4[3], 255);
    // A NUL inside the text is no part of an address, whatever precedes it.
    EXPECT_FALSE(address::parse_ipv4(std::string("1.2.3.4\0", 8)));
    // The explicit length of 3 keeps the NUL in the text. Read as a C string it would end after
    // "80" and pass as a port.
    EXPECT_FALSE(address::parse_port(std::string("80\0", 3)));
}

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
    // Two rows would turn into usable ports if the number wrapped: 82553 less 65536 is 17017, and
    // 4294967297 is 1 in 32 bits. The range therefore has to be checked before the value is
    // narrowed.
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
    // Digits alone do not rule a name out: 1e100.net is a host, while 0x7f.1 and 0177.1 end in a
    // numeric label and are not. One trailing dot is accepted after a name, but a dot alone is no
    // name.
    const Case cases[] = {
        {"localhost", true},      {"play.example.com", true}, {"example.com.", true}, {"1e100.net", true},
        {"a-b.c", true},          {"0x7f.1", false},          {"0177.1", false},      {"2130706433", false},
        {"1.2.3.4", false},       {"-a.com", false},          {"a-.com", false},      {"a..com", false},
        {"a b.com", false},       {"a_b.com", false},         {"", false},            {".", false},
        {"caf\xc3\xa9.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(address::is_host_name(c.text), c.host) << c.text;
    // A label may have up to 63 characters, so 64 is the first length refused.
    EXPECT_FALSE(address::is_host_name(std::string(64, 'a') + ".com"));
    EXPECT_TRUE(address::is_host_name(std::string(63, 'a') + ".com"));
}

TEST(Address, SameServerComparesWhatIsReached) {
    // The comparison works on parsed addresses, so long and short IPv6 spellings and brackets make
    // no difference. Names are compared without regard to case or a final dot, and the port has to
    // match as well.
    EXPECT_TRUE(address::same_server("10.0.0.1", "17017", "10.0.0.1", "17017"));
    EXPECT_FALSE(address::same_server("10.0.0.1", "17017", "10.0.0.1", "17018"));
    EXPECT_TRUE(address::same_server("Play.Example.com", "1", "play.example.com.", "1"));
    EXPECT_TRUE(address::same_server("::1", "1", "0:0:0:0:0:0:0:1", "1"));
    EXPECT_TRUE(address::same_server("[::1]", "1", "::1", "1"));
    EXPECT_FALSE(address::same_server("10.0.0.1", "1", "10.0.0.2", "1"));
    EXPECT_FALSE(address::same_server("0177.0.0.1", "1", "127.0.0.1", "1")) << "not an address at all";
}

}  // namespace

// What a hand-edited file can hold: very long, repetitive or non-ASCII addresses are
// refused by every reading, quickly and without reading past the text.
TEST(Address, HostileTextIsRefusedEverywhere) {
    // The last row needs its explicit length of 15, nine characters of address, the NUL and
    // ".evil", or it would shrink to a valid address. The row before it is split into two literals
    // because a hex escape takes in the digits that follow, so "\x8b127" would be read as one
    // escape.
    const std::vector<std::string> cases = {
        std::string(100000, ':'),
        std::string(100000, 'a'),
        std::string(100000, '1'),
        "[" + std::string(50000, ':') + "]",
        [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) s += "ffff:";
            return s;
        }(),
        [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) s += "1.";
            return s + "1";
        }(),
        "::ffff:" + std::string(50000, '9') + ".1.1.1",
        "s\xc3\xa9rveur.example",
        "\xe2\x80\x8b" "127.0.0.1",
        std::string("127.0.0.1\0.evil", 15),
    };
    for (const auto& text : cases) {
        // The trace shows 40 characters, so a failure does not print 100000.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_FALSE(address::parse_ipv4(text));
        EXPECT_FALSE(address::parse_ipv6(text));
        EXPECT_FALSE(address::parse_port(text));
        EXPECT_FALSE(address::is_host_name(text));
        EXPECT_TRUE(address::host_problem(text).has_value());
    }
}
