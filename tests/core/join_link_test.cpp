// Join links as the launcher reads and writes them, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvell/core/config_file.hpp"
#include "carvell/core/join_link.hpp"
#include "carvell/core/panels.hpp"

namespace {

using join_link::Problem;

// One row of the parser's table: a link and what reading it must give. The last three members have
// defaults, so a refused row ends after its problem and a good row may leave out the name, as
// "host name keeps its case" does.
struct Case {
    const char* what;
    // A std::string rather than a char pointer, because the NUL row needs its explicit length of
    // 26: 24 characters of link, the zero byte and an x. A plain C string would end at the zero
    // and read as a good link.
    std::string link;
    // None marks a link that must be accepted. With any other value the parse must return no link,
    // and the three members below go unused.
    Problem problem;
    const char* host = "";
    // The port as text, after the parser has filled in its default: a link that names no port is
    // expected to give 17017.
    const char* port = "";
    const char* name = "";
};

// Builds the table on the first call and returns the same one afterwards. Some rows also fix which
// problem wins when a link has several: 3000 x's are TooLong rather than NotJoinLink, so length
// comes before the scheme, and "user:secret@" is Login rather than BadPort.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Good links.
        {"address alone", "carvell://join/127.0.0.1", Problem::None, "127.0.0.1", "17017", ""},
        {"address and port", "carvell://join/127.0.0.1:17020", Problem::None, "127.0.0.1", "17020", ""},
        {"host name keeps its case", "carvell://join/Play.Example.org", Problem::None, "Play.Example.org", "17017"},
        {"name", "carvell://join/10.0.0.1:1?name=Harbour", Problem::None, "10.0.0.1", "1", "Harbour"},
        {"encoded UTF-8 name", "carvell://join/h.example?name=%E2%9A%93%20K%C3%B6ln", Problem::None, "h.example",
         "17017", "\xE2\x9A\x93 K\xC3\xB6ln"},
        {"plus reads as a space", "carvell://join/h.example?name=My+Server", Problem::None, "h.example", "17017",
         "My Server"},
        {"encoded quotes are text", "carvell://join/h.example?name=%22a%22%20--password%20x", Problem::None,
         "h.example", "17017", "\"a\" --password x"},
        {"empty name", "carvell://join/h.example?name=", Problem::None, "h.example", "17017", ""},
        {"scheme in any case", "CARVELL://JOIN/127.0.0.1", Problem::None, "127.0.0.1", "17017"},
        {"one trailing slash", "carvell://join/127.0.0.1:9/?name=x", Problem::None, "127.0.0.1", "9", "x"},
        {"highest port", "carvell://join/127.0.0.1:65535", Problem::None, "127.0.0.1", "65535"},
        {"64 characters",
         "carvell://join/h.example?name=" + std::string(64, 'a'), Problem::None, "h.example", "17017",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        // Too long, other schemes, a missing host.
        {"past 2 KB", "carvell://join/h.example?name=" + std::string(2048, 'a'), Problem::TooLong},
        {"2 KB of anything", std::string(3000, 'x'), Problem::TooLong},
        {"other scheme", "http://join/127.0.0.1", Problem::NotJoinLink},
        {"steam scheme", "steam://run/123//--joinServerASAP", Problem::NotJoinLink},
        {"other action", "carvell://play/127.0.0.1", Problem::NotJoinLink},
        {"no slashes", "carvell:join/127.0.0.1", Problem::NotJoinLink},
        {"empty", "", Problem::NotJoinLink},
        {"missing host", "carvell://join/", Problem::NoHost},
        {"missing host before port", "carvell://join/:17017", Problem::NoHost},
        {"missing host before name", "carvell://join/?name=x", Problem::NoHost},
        // Ports.
        {"port 0", "carvell://join/127.0.0.1:0", Problem::BadPort},
        {"port past 65535", "carvell://join/127.0.0.1:65536", Problem::BadPort},
        {"port with a leading zero", "carvell://join/127.0.0.1:017017", Problem::BadPort},
        {"empty port", "carvell://join/127.0.0.1:", Problem::BadPort},
        {"negative port", "carvell://join/127.0.0.1:-1", Problem::BadPort},
        {"port with letters", "carvell://join/127.0.0.1:80a", Problem::BadPort},
        // Addresses.
        {"octal address", "carvell://join/0177.0.0.1", Problem::BadHost},
        {"short address", "carvell://join/127.1", Problem::BadHost},
        {"encoded host", "carvell://join/127.0.0.1%2F", Problem::BadHost},
        {"IPv6 in brackets", "carvell://join/[::1]:17017", Problem::Ipv6},
        {"bare IPv6", "carvell://join/::1", Problem::Ipv6},
        {"host with underscore", "carvell://join/a_b.example", Problem::BadHost},
        // Logins, fragments, other members, more path.
        {"user info", "carvell://join/user@127.0.0.1", Problem::Login},
        {"user and password", "carvell://join/user:secret@127.0.0.1:17017", Problem::Login},
        {"login before join", "carvell://user@join/127.0.0.1", Problem::Login},
        {"fragment", "carvell://join/127.0.0.1#x", Problem::Fragment},
        {"fragment after name", "carvell://join/127.0.0.1?name=a#b", Problem::Fragment},
        {"other member", "carvell://join/127.0.0.1?password=x", Problem::UnknownMember},
        {"second member", "carvell://join/127.0.0.1?name=a&password=b", Problem::UnknownMember},
        {"name twice", "carvell://join/127.0.0.1?name=a&name=b", Problem::UnknownMember},
        {"empty query", "carvell://join/127.0.0.1?", Problem::UnknownMember},
        {"more path", "carvell://join/127.0.0.1/extra", Problem::ExtraPath},
        {"two slashes", "carvell://join/127.0.0.1//", Problem::ExtraPath},
        // Characters meant to break a command line, control characters, encodings.
        {"space", "carvell://join/127.0.0.1 --password x", Problem::BadCharacter},
        {"double quote", "carvell://join/127.0.0.1\" --password \"x", Problem::BadCharacter},
        {"quote in the name", "carvell://join/127.0.0.1?name=a\"b", Problem::BadCharacter},
        {"single quote in the host", "carvell://join/127.0.0.1'", Problem::BadHost},
        {"backslash", "carvell://join/127.0.0.1\\", Problem::BadCharacter},
        {"line feed", "carvell://join/127.0.0.1\n--password", Problem::BadCharacter},
        {"tab", "carvell://join/127.0.0.1\t", Problem::BadCharacter},
        {"NUL byte", std::string("carvell://join/127.0.0.1\0x", 26), Problem::BadCharacter},
        {"raw UTF-8", "carvell://join/h.example?name=K\xC3\xB6ln", Problem::BadCharacter},
        {"%00", "carvell://join/h.example?name=a%00b", Problem::ControlCharacter},
        {"encoded line feed", "carvell://join/h.example?name=a%0Ab", Problem::ControlCharacter},
        {"encoded C1 control", "carvell://join/h.example?name=%C2%85", Problem::ControlCharacter},
        {"invalid UTF-8", "carvell://join/h.example?name=%C3", Problem::InvalidUtf8},
        {"overlong UTF-8", "carvell://join/h.example?name=%C0%AF", Problem::InvalidUtf8},
        {"encoded surrogate", "carvell://join/h.example?name=%ED%A0%80", Problem::InvalidUtf8},
        {"broken escape", "carvell://join/h.example?name=%4", Problem::BadEscape},
        {"escape without hex", "carvell://join/h.example?name=%zz", Problem::BadEscape},
        {"65 characters", "carvell://join/h.example?name=" + std::string(65, 'a'), Problem::NameTooLong},
        {"65 encoded characters", [] {
             std::string link = "carvell://join/h.example?name=";
             // Each turn adds one character as three escapes, nine link characters in all. With
             // the 30 characters of prefix the link is 30 + 65 * 9 = 615 long, far below 2 KB, so
             // only the name's length can refuse it.
             for (int i = 0; i < 65; ++i) link += "%E2%9A%93";
             return link;
         }(),
         Problem::NameTooLong},
    };
    return table;
}

// Runs the whole table through parse. The checks are EXPECTs, so one bad row does not hide the
// rows after it.
TEST(JoinLink, ReadsGoodLinksAndRefusesHostileOnes) {
    for (const Case& c : cases()) {
        // Puts the row's description into any failure below; without it the shared assertions
        // would not tell which link failed.
        SCOPED_TRACE(c.what);
        const join_link::Parsed parsed = join_link::parse(c.link);
        EXPECT_EQ(parsed.problem, c.problem);
        // The problem and the optional must agree: a link comes back exactly when the row expects
        // None, never a partly read one beside a problem.
        EXPECT_EQ(parsed.link.has_value(), c.problem == Problem::None);
        // Tests the parsed link, not the expected problem. If a good row is wrongly refused, the
        // checks above have already failed, and this keeps the code below from dereferencing an
        // empty optional.
        if (!parsed.link) {
            // A refusal needs words to show the player, so a problem used in the table without a
            // text fails here.
            EXPECT_STRNE(join_link::problem_text(parsed.problem), "");
            continue;
        }
        EXPECT_EQ(parsed.link->host, c.host);
        EXPECT_EQ(parsed.link->port, c.port);
        // The name is compared after decoding: "My+Server" must arrive as "My Server". A missing
        // name and an empty one both read as "".
        EXPECT_EQ(parsed.link->name, c.name);
    }
}

// Checks make against exact link text, then feeds its output to parse, so the writer and the
// reader cannot drift apart. Only host and port are compared with the input afterwards, since make
// may change the name: "a\nb\tc" goes out as "abc".
TEST(JoinLink, InviteLinksReadBackAsTheServer) {
    struct Invite {
        const char* ip;
        const char* port;
        std::string name;
        const char* link;
    };
    // The default port 17017 and an empty name are left out of the link. A space is written as %20
    // and a plus as %2B, because parse reads a bare plus as a space and "a+b" would come back as
    // "a b".
    const Invite invites[] = {
        {"127.0.0.1", "17017", "Harbour", "carvell://join/127.0.0.1?name=Harbour"},
        {"play.example.org", "17020", "K\xC3\xB6ln & \"Co\" 100%", "carvell://join/play.example.org:17020?name=K%C3%B6ln%20%26%20%22Co%22%20100%25"},
        {"127.0.0.1", "9", "", "carvell://join/127.0.0.1:9"},
        {"127.0.0.1", "9", "a+b", "carvell://join/127.0.0.1:9?name=a%2Bb"},
        // Control characters are left out, the name is cut to 64 characters.
        {"127.0.0.1", "9", "a\nb\tc", "carvell://join/127.0.0.1:9?name=abc"},
    };
    for (const Invite& invite : invites) {
        SCOPED_TRACE(invite.link);
        const auto link = join_link::make(invite.ip, invite.port, invite.name);
        // ASSERT rather than EXPECT, as the next lines dereference the optional. A failure here
        // ends the test, so later rows are not run.
        ASSERT_TRUE(link);
        EXPECT_EQ(*link, invite.link);
        const auto parsed = join_link::parse(*link);
        ASSERT_TRUE(parsed.link);
        EXPECT_EQ(parsed.link->host, invite.ip);
        EXPECT_EQ(parsed.link->port, invite.port);
    }
    // 100 characters must be cut to 64 instead of refused. Parse accepts 64 and refuses 65, so a
    // cut even one character too long would fail at the read back below.
    const auto long_name = join_link::make("127.0.0.1", "17017", std::string(100, 'x'));
    ASSERT_TRUE(long_name);
    const auto parsed = join_link::parse(*long_name);
    ASSERT_TRUE(parsed.link);
    EXPECT_EQ(parsed.link->name, std::string(64, 'x'));
    // What a link cannot carry gives no link.
    EXPECT_FALSE(join_link::make("::1", "17017", "v6"));
    // make holds to the same host and port rules as parse, where this address is BadHost and port
    // 0 is BadPort. Otherwise it could hand out invites that the launcher itself refuses.
    EXPECT_FALSE(join_link::make("0177.0.0.1", "17017", "octal"));
    EXPECT_FALSE(join_link::make("127.0.0.1", "0", "port"));
    EXPECT_FALSE(join_link::make("evil\" --password x", "17017", "quote"));
}

// A server record holds its login beside its address, so an invite built from the whole record
// must pick out only name, host and port.
TEST(JoinLink, InviteLinkNeverCarriesTheLogin) {
    Server server;
    server.name = "Mine";
    server.ip = "127.0.0.1";
    server.port = "17017";
    server.account.username = "player-login";
    server.account.password = "secret-password";
    const auto link = panel::invite_link(server);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, "carvell://join/127.0.0.1?name=Mine");
    EXPECT_EQ(link->find("player-login"), std::string::npos);
    // Searches for just the start of the password, so a shortened copy in the link would be caught
    // too.
    EXPECT_EQ(link->find("secret"), std::string::npos);
}

// The steps share config, servers and selected, and their order matters: the second lookup finds a
// server only because the first link was added before it.
TEST(JoinLink, OfferFindsTheListedServerAndAddsANewOne) {
    ConfigManager config("unused-join-test.json");
    // Starts from an empty server list, so the added server must land at index 0 and the
    // "servers/0/..." paths below refer to it.
    config.reset(json::parse(R"({"version":"1.0.0","servers":[]})"));
    std::vector<Server> servers;
    int selected = -1;
    const auto listed = panel::join_offer("carvell://join/Play.Example.org:17017");
    ASSERT_TRUE(listed.link);
    // -1 means that no listed server matches.
    EXPECT_EQ(panel::listed_index(*listed.link, servers), -1);
    // This link carries no name, so the default server name stands in for it.
    EXPECT_EQ(panel::join_name(*listed.link), kDefaultServerName);
    // Returns the new server's index and also moves selected to it, from -1 to 0. The checks after
    // it show that the config received the address too, with the host's capitals kept.
    EXPECT_EQ(panel::add_joined_server(config, servers, *listed.link, selected), 0);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(config.get("servers/0/ip"), "Play.Example.org");
    EXPECT_EQ(config.get("servers/0/port"), "17017");
    // The same server, as another link names it.
    const auto again = panel::join_offer("carvell://join/play.example.org?name=Other");
    ASSERT_TRUE(again.link);
    // Matches although this link has a lower-case host, no port and another name: hosts compare
    // without regard to case, the missing port counts as 17017, and the name plays no part.
    EXPECT_EQ(panel::listed_index(*again.link, servers), 0);
    const auto refused = panel::join_offer("carvell://join/user@127.0.0.1");
    EXPECT_FALSE(refused.link);
    // The message is the fixed refusal text, the parser's reason and a full stop, so problem texts
    // are written to fit inside a sentence.
    EXPECT_EQ(refused.refusal, std::string(panel::kRefusedLinkText) + join_link::problem_text(Problem::Login) + ".");
}

}  // namespace
