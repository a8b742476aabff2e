// One listing exchange against a fake server on 127.0.0.1, case by case: what the
// server sends, what the client must answer, and how the exchange ends.
#include <gtest/gtest.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/ecc.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kiv_transport.h"
#include "kivlist.h"
#include "test_net.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/tcp.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Appends v with its low byte first, whatever the host's byte order: 11 becomes 0B 00 00 00.
void put_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A first message with the given size field (the real length when size is 0xFFFFFFFF).
Bytes first_message(std::uint32_t version, const std::string& netver_area, unsigned char flags = 0,
                    std::uint32_t size = 0xFFFFFFFF) {
    // The size field is reserved as four zero bytes and filled in at the end, when the length is
    // known. It counts itself, so a message with an empty netver has 10 bytes: 4 for the size, 1
    // for the type, 1 for the flags and 4 for the version.
    Bytes b(4, 0);
    b.push_back(1);
    b.push_back(flags);
    put_u32(b, version);
    // The netver goes in as it is, with no NUL added. A case that wants one in the message puts it
    // into the string with an explicit length.
    b.insert(b.end(), netver_area.begin(), netver_area.end());
    // Any size but the marker value is written as given, so a caller can make the field disagree
    // with the bytes that follow.
    std::uint32_t real = size == 0xFFFFFFFF ? static_cast<std::uint32_t>(b.size()) : size;
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(real >> (8 * i));
    return b;
}

// The contents of a listing message before encoding. The defaults encode to 32 bytes, and a case
// changes just the field it is about.
struct ListingFields {
    std::string name = "Name", info = "Info", news = "News";
    Bytes icon = {0x89, 'P', 'N', 'G'};
    std::uint16_t players = 12, max_players = 32;
    Bytes extra;
    // When false, the four bytes of player counts are left out. The size field still matches the
    // shorter message, so the missing counts are its one fault.
    bool counts = true;
};

// Encodes the fields in wire order: size, type 2, three NUL-terminated strings, icon length, icon,
// both counts, then the extra bytes. With the default strings the icon length sits at offset 20
// and the icon at 24, and some cases patch bytes by these offsets.
Bytes listing_message(const ListingFields& s) {
    Bytes b(4, 0);
    b.push_back(2);
    for (const auto* str : {&s.name, &s.info, &s.news}) {
        b.insert(b.end(), str->begin(), str->end());
        b.push_back(0);
    }
    put_u32(b, static_cast<std::uint32_t>(s.icon.size()));
    b.insert(b.end(), s.icon.begin(), s.icon.end());
    if (s.counts) {
        b.push_back(static_cast<unsigned char>(s.players));
        b.push_back(static_cast<unsigned char>(s.players >> 8));
        b.push_back(static_cast<unsigned char>(s.max_players));
        b.push_back(static_cast<unsigned char>(s.max_players >> 8));
    }
    b.insert(b.end(), s.extra.begin(), s.extra.end());
    // The extra bytes are counted too, so they lie inside the message as far as the client can
    // tell.
    auto size = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
    return b;
}

// A listing of exactly `total` bytes, padded through the icon.
Bytes listing_of_size(std::size_t total) {
    ListingFields fields;
    fields.icon.clear();
    // Measures the message without an icon, 28 bytes with the default strings. A total of 204800
    // therefore gets an icon of 204772 bytes. The total must be at least 28, or the subtraction
    // below wraps around.
    std::size_t base = listing_message(fields).size();
    fields.icon.assign(total - base, 0xAB);
    return listing_message(fields);
}

// The request the client is expected to send, built here independently of the library. The 20
// fixed bytes are size (4), type 0 (1), version (4), the NUL after the netver (1), a byte of 1 (1)
// and the nine characters of "__kivlist". A netver of "1.0" gives 23 bytes.
Bytes request_for(std::uint32_t version, const std::string& netver) {
    Bytes b;
    put_u32(b, static_cast<std::uint32_t>(netver.size() + 20));
    b.push_back(0);
    put_u32(b, version);
    b.insert(b.end(), netver.begin(), netver.end());
    b.push_back(0);
    b.push_back(1);
    for (char c : std::string("__kivlist")) b.push_back(static_cast<unsigned char>(c));
    return b;
}

const std::string kTlsDir = CARVELL_TEST_DATA "/tls/";

// The server's side of one connection, used by the case scripts.
struct ServerSide {
    test_socket s;
    WOLFSSL_CTX* ctx = nullptr;
    WOLFSSL* ssl = nullptr;
    // Filled in by the server thread. The test reads it after run_exchange has joined that thread,
    // so it needs no lock.
    Bytes request;

    // Goes through TLS as soon as ssl is set and over the bare socket before that. This lets one
    // script send its first message in plain form, call start_tls and carry on with the same
    // calls.
    void send(const Bytes& b) {
        if (ssl) {
            wolfSSL_write(ssl, b.data(), static_cast<int>(b.size()));
        } else {
            testnet::send_all(s, b);
        }
    }
    // Writes to the bare socket even when ssl is set, so it suits plain exchanges alone. The pause
    // after each byte makes it likely that the client sees the message in many small pieces.
    void send_one_at_a_time(const Bytes& b) {
        for (unsigned char c : b) {
            testnet::send_all(s, {c});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits for n bytes, which a script works out as 20 plus the length of the netver the client
    // keeps. Under TLS, a connection that ends early leaves request with just the bytes that came,
    // so a comparison with the expected request then fails instead of the thread hanging.
    void read_request(std::size_t n) {
        if (ssl) {
            request.assign(n, 0);
            std::size_t got = 0;
            while (got < n) {
                int r = wolfSSL_read(ssl, request.data() + got, static_cast<int>(n - got));
                // A TLS read may return less than asked for, hence the loop. Zero or a negative
                // result means the session is over or broken.
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            request.resize(got);
        } else {
            request = testnet::recv_n(s, n);
        }
    }
    // Runs the server's half of the handshake on the connection already in use, and blocks until
    // it succeeds or fails. The first message has to be sent before this call, because ssl is set
    // from here on and send would then encrypt. After a false result the script should return;
    // finish still releases what was created.
    bool start_tls(const std::string& cert, const std::string& key) {
        ctx = wolfSSL_CTX_new(wolfTLSv1_2_server_method());
        wolfSSL_CTX_use_certificate_chain_file(ctx, (kTlsDir + cert).c_str());
        wolfSSL_CTX_use_PrivateKey_file(ctx, (kTlsDir + key).c_str(), WOLFSSL_FILETYPE_PEM);
        ssl = wolfSSL_new(ctx);
        wolfSSL_set_fd(ssl, static_cast<int>(s));
        return wolfSSL_accept(ssl) == WOLFSSL_SUCCESS;
    }
    // The TLS shutdown comes first because it still writes to the socket, then the session goes
    // before its context, and the socket is closed last. For scripts that end early this close is
    // the event under test: it is what the client sees as the server going away.
    void finish() {
        if (ssl) {
            wolfSSL_shutdown(ssl);
            wolfSSL_free(ssl);
        }
        if (ctx) wolfSSL_CTX_free(ctx);
        close_socket(s);
#ifdef FP_ECC
        if (ctx) wc_ecc_fp_free();  // wolfSSL's per-thread ECC cache; this thread ends now
#endif
    }
};

// One row of the protocol table. The server script runs on its own thread, while check runs on the
// test's thread once the exchange is over and may be null. The text pointers are not copied, so
// they must refer to literals or to strings that live as long as the program, such as
// kLongLoopbackName.
struct Case {
    const char* name;
    std::function<void(ServerSide&)> server;
    int expected;
    std::function<void(const kiv_listing&, const ServerSide&)> check;
    const char* host = "127.0.0.1";
    // The listing's reason afterwards; when not given, a complete exchange leaves it empty.
    const char* reason = nullptr;
    // Connect here instead of resolving host (a name already resolved elsewhere).
    const char* address = nullptr;
};

// googletest finds this overload by argument lookup and prints the case's name in its messages,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs the client against the script; updates every millisecond for at most 10 s.
int run_exchange(const Case& c, kiv_listing** out, ServerSide& side) {
    // The listener exists before the client is created, so the port is known and the connection
    // has something to reach even if the server thread starts late.
    testnet::Listener listener;
    std::thread server([&] {
        side.s = listener.accept_one();
        // With no connection there is nothing to script, and finish must not run on a socket that
        // was never opened.
        if (side.s == kNoSocket) return;
        c.server(side);
        side.finish();
    });
    // With an address the client connects there and keeps host as the name to check the
    // certificate against. The null arguments decline the reason text and the error code.
    kiv_listing* listing = c.address ? createKivListingAt(c.host, c.address, listener.port_text().c_str(), nullptr, 0, nullptr)
                                     : createKivListing(c.host, listener.port_text().c_str());
    int status = KIV_FAILED;
    if (listing) {
        // If the time runs out, status stays KIV_IN_PROGRESS. No case expects that value, so a
        // stuck exchange shows up as a wrong status.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((status = updateKivListing(listing)) == KIV_IN_PROGRESS && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joining first makes the contents of side final and visible to the caller. The listing is
    // passed on whatever its state, and the caller has to free it.
    server.join();
    *out = listing;
    return status;
}

// The 32-byte default listing, shared by the cases that are about something other than the listing
// itself.
const Bytes kBasicListing = listing_message(ListingFields{});

// A host name too long for the certificate name check, already resolved to 127.0.0.1.
const std::string kLongLoopbackName = std::string(260, 'a') + ".test";

// Builds the table of exchanges. Scripts that read a request name its exact length, so a client
// that sends too little is noticed there, while the content is compared in the checks that look at
// request.
std::vector<Case> protocol_cases() {
    return {
        {"minimal first message: empty netver, 20-byte request",
         [](ServerSide& s) {
             // Ten bytes is the shortest first message that carries a whole version. The 9-byte
             // message further down is one short of it and counts as unsupported.
             s.send(first_message(11, ""));
             s.read_request(20);
             s.send(kBasicListing);
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide& s) {
             EXPECT_EQ(s.request, request_for(11, ""));
             EXPECT_EQ(l.version, 11);
             EXPECT_STREQ(l.netver, "");
             EXPECT_STREQ(l.name, "Name");
             EXPECT_STREQ(l.info, "Info");
             EXPECT_STREQ(l.news, "News");
             EXPECT_EQ(l.icon_bytes, 4u);
             EXPECT_EQ(std::memcmp(l.icon, "\x89PNG", 4), 0);
             EXPECT_EQ(l.players, 12);
             EXPECT_EQ(l.max_players, 32);
         }},
        {"request bytes repeat version and netver",
         [](ServerSide& s) {
             // The four version bytes all differ, so a swapped byte order would show in the
             // request. The explicit length of 4 keeps the NUL in the string; without it the
             // message would end at the final '0'.
             s.send(first_message(0x01020304, std::string("1.0\0", 4)));
             s.read_request(23);
             s.send(kBasicListing);
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide& s) {
             // Written out byte by byte rather than through request_for, which checks that helper
             // as well. 0x17 is 23: the 20 fixed bytes plus "1.0".
             Bytes expected = {0x17, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, '1', '.', '0', 0, 1,
                               '_',  '_', 'k', 'i', 'v', 'l', 'i', 's', 't'};
             EXPECT_EQ(s.request, expected);
             EXPECT_STREQ(l.netver, "1.0");
         }},
        {"netver cut at 31 bytes",
         [](ServerSide& s) {
             // Forty characters and no NUL: the client keeps 31 and ends them itself. The request
             // then has 20 + 31 = 51 bytes, the longest there is.
             s.send(first_message(11, std::string(40, 'x')));
             s.read_request(51);
             s.send(kBasicListing);
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide& s) {
             EXPECT_EQ(s.request, request_for(11, std::string(31, 'x')));
             EXPECT_EQ(std::string(l.netver), std::string(31, 'x'));
         }},
        {"netver cut at a NUL",
         [](ServerSide& s) {
             // Five bytes go out, but the netver ends at the NUL, so the request carries "ab" and
             // has 22 bytes.
             s.send(first_message(11, std::string("ab\0cd", 5)));
             s.read_request(22);
             s.send(kBasicListing);
         },
         KIV_READY, [](const kiv_listing& l, const ServerSide&) { EXPECT_STREQ(l.netver, "ab"); }},
        {"version 10 is unsupported and nothing is sent",
         [](ServerSide& s) {
             s.send(first_message(10, "1.0"));
             // Asks for a single byte to prove that none comes: the read ends when the client
             // closes, and request stays empty.
             s.read_request(1);
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide& s) {
             EXPECT_TRUE(s.request.empty());
             EXPECT_STREQ(l.name, "Unsupported Server");
             EXPECT_STREQ(l.info, "Unsupported server version.");
             EXPECT_STREQ(l.news, "");
             // The version that was refused is not reported; the number fields stay at zero and
             // the icon pointer stays null.
             EXPECT_EQ(l.version, 0);
             EXPECT_STREQ(l.netver, "");
             EXPECT_EQ(l.icon, nullptr);
             EXPECT_EQ(l.icon_bytes, 0u);
             EXPECT_EQ(l.players, 0);
             EXPECT_EQ(l.max_players, 0);
         }, "127.0.0.1", "unsupported server version"},
        {"version 2^32-1 is supported and reads as -1",
         [](ServerSide& s) {
             // The limit has to be compared as unsigned. The same bits read as a signed int are
             // -1, which a signed comparison would reject for being below 11, yet -1 is what the
             // listing's version field shows.
             s.send(first_message(0xFFFFFFFF, "v"));
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY, [](const kiv_listing& l, const ServerSide&) { EXPECT_EQ(l.version, -1); }},
        {"first message of 9 bytes is unsupported, not a failure",
         [](ServerSide& s) { s.send({9, 0, 0, 0, 1, 0, 11, 0, 0}); }, KIV_READY,
         [](const kiv_listing& l, const ServerSide&) { EXPECT_STREQ(l.name, "Unsupported Server"); }, "127.0.0.1",
         "unsupported server version"},
        {"size field 0 fails", [](ServerSide& s) { s.send({0, 0, 0, 0}); }, KIV_FAILED, nullptr, "127.0.0.1", "malformed answer"},
        {"size field 3 fails", [](ServerSide& s) { s.send({3, 0, 0, 0}); }, KIV_FAILED, nullptr},
        {"size field 4 fails", [](ServerSide& s) { s.send({4, 0, 0, 0, 1}); }, KIV_FAILED, nullptr},
        {"first message of the wrong type fails", [](ServerSide& s) { s.send({10, 0, 0, 0, 2, 0, 11, 0, 0, 0}); },
         KIV_FAILED, nullptr, "127.0.0.1", "malformed answer"},
        {"size field larger than the buffer fails",
         [](ServerSide& s) {
             // 300000 is 0x000493E0, so its low three bytes are E0, 93 and 04, and the fourth is
             // already zero. The message itself stays at 10 bytes: the client must refuse on the
             // size field alone and not wait for the rest.
             Bytes big = first_message(11, "");
             big[0] = 0xE0, big[1] = 0x93, big[2] = 0x04;  // 300000
             s.send(big);
         },
         KIV_FAILED, nullptr, "127.0.0.1", "answer too large"},
        {"icon of 0 bytes points at the player counts",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             ListingFields fields;
             fields.icon.clear();
             // The two bytes differ so that the check can tell them apart. The low byte 0x02 goes
             // first, and it is the byte an empty icon's pointer lands on. The pointer is
             // therefore not null, and callers must go by icon_bytes.
             fields.players = 0x0102;
             s.send(listing_message(fields));
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide&) {
             EXPECT_EQ(l.icon_bytes, 0u);
             ASSERT_NE(l.icon, nullptr);
             EXPECT_EQ(static_cast<unsigned char>(l.icon[0]), 0x02);
             EXPECT_EQ(l.players, 0x0102);
         }},
        {"listing whose news has no NUL fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             // Name "n" and info "i" are terminated, but "news" runs to the end of the message.
             // The size field is set to the true 13 bytes, so the missing NUL is the one thing
             // wrong.
             Bytes b = {0, 0, 0, 0, 2, 'n', 0, 'i', 0, 'n', 'e', 'w', 's'};
             b[0] = static_cast<unsigned char>(b.size());
             s.send(b);
         },
         KIV_FAILED, nullptr, "127.0.0.1", "malformed answer"},
        {"listing without player counts fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             ListingFields fields;
             // The message ends right after the icon, 28 bytes in all, with a size field that
             // agrees.
             fields.counts = false;
             s.send(listing_message(fields));
         },
         KIV_FAILED, nullptr},
        {"listing with a huge icon length fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             ListingFields fields;
             // Eight bytes follow the length field, far fewer than the 0xFFFFFFFF claimed. Adding
             // that length to the icon's offset in 32 bits would wrap, 24 + 0xFFFFFFFF giving 23,
             // so a bounds check done that way would let it pass.
             Bytes b = listing_message(fields);
             // icon_bytes sits after "Name\0Info\0News\0" at offset 20.
             b[20] = b[21] = b[22] = b[23] = 0xFF;
             s.send(b);
         },
         KIV_FAILED, nullptr},
        {"listing of the wrong type fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             Bytes b = kBasicListing;
             // Offset 4 is the type byte, and 1 marks a first message. The rest is a valid
             // listing, so the type alone must cause the failure.
             b[4] = 1;
             s.send(b);
         },
         KIV_FAILED, nullptr},
        {"extra bytes inside the listing are ignored",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             ListingFields fields;
             // The size field covers these five bytes, giving 37 in all. The decoder takes the
             // counts right after the icon and must not insist that the message ends there.
             fields.extra = {1, 2, 3, 4, 5};
             s.send(listing_message(fields));
         },
         KIV_READY, [](const kiv_listing& l, const ServerSide&) { EXPECT_EQ(l.max_players, 32); }},
        {"listing of exactly 204800 bytes decodes",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             // The largest size allowed. The next case sends one byte more and must fail, so the
             // two together fix the limit on both sides.
             s.send(listing_of_size(KIV_MAX_MESSAGE));
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide&) { EXPECT_EQ(l.icon_bytes, KIV_MAX_MESSAGE - 28u); }, "127.0.0.1", ""},
        {"listing one byte over the limit fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             s.send(listing_of_size(KIV_MAX_MESSAGE + 1));
         },
         KIV_FAILED, nullptr, "127.0.0.1", "answer too large"},
        {"server closing mid-listing fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1"));
             s.read_request(21);
             // Twelve bytes end inside the info string, after "Name", its NUL and "In", while the
             // size field promises 32. The script then returns and finish closes the connection,
             // so the client must not decode what it has.
             Bytes half(kBasicListing.begin(), kBasicListing.begin() + 12);
             s.send(half);
         },
         KIV_FAILED, nullptr, "127.0.0.1", "server closed the connection"},
        {"server closing before the first message fails", [](ServerSide&) {}, KIV_FAILED, nullptr, "127.0.0.1", "server closed the connection"},
        {"bytes arriving one at a time",
         [](ServerSide& s) {
             // Even the size field arrives in pieces here, so the client has to keep partial input
             // from one update to the next in both stages of the exchange.
             s.send_one_at_a_time(first_message(11, "1.2"));
             s.read_request(23);
             s.send_one_at_a_time(kBasicListing);
         },
         KIV_READY, [](const kiv_listing& l, const ServerSide&) { EXPECT_STREQ(l.name, "Name"); }},
        {"bytes behind the first message are discarded",
         [](ServerSide& s) {
             // Sends a complete listing named "Early" in the same write as the first message,
             // before the client has asked for anything. The name in the check shows which one was
             // decoded: bytes left in the buffer would yield "Early" instead of "Name".
             Bytes both = first_message(11, "1");
             ListingFields early;
             early.name = "Early";
             Bytes junk = listing_message(early);
             both.insert(both.end(), junk.begin(), junk.end());
             s.send(both);
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY, [](const kiv_listing& l, const ServerSide&) { EXPECT_STREQ(l.name, "Name"); }},
        {"TLS with a trusted certificate",
         [](ServerSide& s) {
             // The last argument sets flag 1, which tells the client to go on in TLS. This message
             // still travels in plain form, and the request and listing follow inside the session.
             s.send(first_message(11, "1", 1));
             if (!s.start_tls("server.pem", "server.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY,
         [](const kiv_listing& l, const ServerSide& s) {
             EXPECT_EQ(s.request, request_for(11, "1"));
             EXPECT_STREQ(l.info, "Info");
         }},
        {"TLS to a host name checks the certificate's name",
         [](ServerSide& s) {
             // The same exchange as before but with "localhost" as host, so that the name in the
             // certificate is checked too.
             s.send(first_message(11, "1", 1));
             if (!s.start_tls("server.pem", "server.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY, nullptr, "localhost"},
        {"TLS to a host name the certificate does not name fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1", 1));
             // The server carries on as usual: only the certificate check can fail the exchange.
             if (!s.start_tls("other.pem", "other.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_FAILED, nullptr, "localhost", "certificate is for another name"},
        {"TLS to an IP literal checks the chain only",
         [](ServerSide& s) {
             // The same certificate that fails for "localhost" must pass here, because an IP
             // literal as host leaves just the chain to check.
             s.send(first_message(11, "1", 1));
             if (!s.start_tls("other.pem", "other.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY, nullptr},
        {"TLS to a host name too long to check fails",
         [](ServerSide& s) {
             s.send(first_message(11, "1", 1));
             // A trusted chain for another name: only a skipped name check would let it pass.
             if (!s.start_tls("other.pem", "other.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_FAILED, nullptr, kLongLoopbackName.c_str(), "host name too long to check", "127.0.0.1"},
        {"plain exchange to a long host name needs no name check",
         [](ServerSide& s) {
             // The counterpart of the case before: the same 265-character name, but no TLS flag.
             // The length limit belongs to the certificate check and must not stop a plain
             // exchange.
             s.send(first_message(11, "1"));
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_READY, nullptr, kLongLoopbackName.c_str(), nullptr, "127.0.0.1"},
        {"TLS with an untrusted certificate fails",
         [](ServerSide& s) {
             // The host is an IP literal, so no name check is involved and the untrusted chain is
             // the sole reason to fail.
             s.send(first_message(11, "1", 1));
             // The server carries on as usual: only the certificate check can fail the exchange.
             if (!s.start_tls("untrusted.pem", "untrusted.key")) return;
             s.read_request(21);
             s.send(kBasicListing);
         },
         KIV_FAILED, nullptr, "127.0.0.1", "certificate not trusted"},
    };
}

// The trusted roots are read once per process, when the first TLS exchange starts, so the
// test CA is named before any test runs.
class TestCaEnvironment : public ::testing::Environment {
public:
    // Runs before the first test. wolfSSL_Init is called here because the server threads use
    // wolfSSL directly and should not depend on the client having set it up.
    void SetUp() override {
        testnet::startup();
        testnet::set_env("SSL_CERT_FILE", (kTlsDir + "ca.pem").c_str());
        wolfSSL_Init();
    }
};
// Registered during static initialisation, ahead of the test run. googletest takes ownership and
// deletes the object, so it must not be deleted here.
[[maybe_unused]] const auto* const g_test_ca = ::testing::AddGlobalTestEnvironment(new TestCaEnvironment);

class KivProtocol : public ::testing::TestWithParam<Case> {};

// Plays one row of the table: run the exchange, compare the status, then the listing's fields,
// then the reason, and finally check that the result stays as it was.
TEST_P(KivProtocol, Exchange) {
    const Case& c = GetParam();
    ServerSide side{};
    kiv_listing* listing = nullptr;
    int status = run_exchange(c, &listing, side);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(status, c.expected);
    // The fields mean what the check expects only if the exchange ended as planned. After a wrong
    // status, further mismatches would just bury the real failure.
    if (status == c.expected && c.check) c.check(*listing, side);
    // A reason in the table must match to the letter. A row that expects failure without naming a
    // reason checks the status alone.
    if (c.reason) {
        EXPECT_STREQ(listing->reason, c.reason);
    } else if (c.expected == KIV_READY) {
        EXPECT_STREQ(listing->reason, "");
    }
    // A finished exchange keeps its result and touches the network no more.
    EXPECT_EQ(updateKivListing(listing), status);
    // The second repeat shows that the first one did not change the state either. By now the
    // server has closed its socket, so an update that went back to the network would end
    // differently.
    EXPECT_EQ(updateKivListing(listing), status);
    freeKivListing(listing);
}

// googletest allows only letters, digits and underscores in these names and wants them unique, so
// "size field 0 fails" becomes "size_field_0_fails". Two case names that differ in punctuation
// alone would collide. The cast to unsigned char keeps isalnum within its defined range for
// characters above 127.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, KivProtocol, ::testing::ValuesIn(protocol_cases()), case_name);

// The .invalid top-level domain is reserved and has no hosts, so the lookup fails whatever network
// the test runs on.
TEST(KivClient, NameThatDoesNotResolveGivesNull) {
    EXPECT_EQ(createKivListing("no-such-host.invalid", "17017"), nullptr);
}

TEST(KivClient, CreationFailureSaysWhy) {
    struct {
        const char* name;
        const char* port;
        const char* reason;
    } cases[] = {
        {"no-such-host.invalid", "17017", "name not found"},
        {nullptr, "17017", "no host or port given"},
    };
    for (const auto& c : cases) {
        // Starts out non-empty so that the call has to write the reason itself. The same trick
        // below shows that success clears the buffer instead of leaving it alone.
        char reason[KIV_REASON_SIZE] = "stale";
        EXPECT_EQ(createKivListingWithReason(c.name, c.port, reason, sizeof reason), nullptr);
        EXPECT_STREQ(reason, c.reason);
    }
    // Success leaves the reason empty; a NULL reason is accepted.
    testnet::Listener listener;
    char reason[KIV_REASON_SIZE] = "stale";
    kiv_listing* listing = createKivListingWithReason("127.0.0.1", listener.port_text().c_str(), reason, sizeof reason);
    ASSERT_NE(listing, nullptr);
    EXPECT_STREQ(reason, "");
    EXPECT_STREQ(listing->reason, "");
    freeKivListing(listing);
    EXPECT_EQ(createKivListingWithReason("no-such-host.invalid", "1", nullptr, 0), nullptr);
}

// The refusal may come at once, giving a null listing, or during a later update. Both count as a
// pass, so the checks after creation are made only when there is a listing.
TEST(KivClient, RefusedPortFails) {
    const std::string port = std::to_string(testnet::closed_port());
    kiv_listing* listing = createKivListing("127.0.0.1", port.c_str());
    if (!listing) {
        SUCCEED() << "refused at once";
    }
    int status = KIV_IN_PROGRESS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (listing && (status = updateKivListing(listing)) == KIV_IN_PROGRESS &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (listing) {
        EXPECT_EQ(status, KIV_FAILED);
        EXPECT_STREQ(listing->reason, "connection refused");
    }
    freeKivListing(listing);
}

TEST(KivClient, FreeAcceptsNullAndListingsInAnyState) {
    freeKivListing(nullptr);
    testnet::Listener listener;
    // Freed while the connection is still being made, and while waiting for the first message.
    kiv_listing* a = createKivListing("127.0.0.1", listener.port_text().c_str());
    kiv_listing* b = createKivListing("127.0.0.1", listener.port_text().c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two updates move b past the point where a still is, without the test ever accepting a
    // connection. Freeing must cope with both stages.
    updateKivListing(b);
    updateKivListing(b);
    freeKivListing(a);
    freeKivListing(b);
}

TEST(KivClient, RejectsMissingArguments) {
    EXPECT_EQ(createKivListing(nullptr, "1"), nullptr);
    EXPECT_EQ(createKivListing("127.0.0.1", nullptr), nullptr);
    EXPECT_EQ(updateKivListing(nullptr), KIV_FAILED);
}


// Each row must be refused with a code and a reason that tell the kinds of mistake apart. The
// order of the checks matters: a row with a bad port and an unresolvable name must report the
// port, which shows that no lookup came first.
TEST(KivClient, PortAndNumericAddressAreCheckedBeforeAnyLookup) {
    struct {
        const char* name;
        const char* port;
        int error;
        const char* reason;
    } cases[] = {
        // The port first: a name that would not resolve is never looked up for a bad port.
        {"no-such-host.invalid", "abc", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "0", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "65536", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "103099", KIV_E_INVALID_PORT, "invalid port"},  // the resolver would keep 16 bits
        {"127.0.0.1", "", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "+80", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", " 80", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "80x", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "0x50", KIV_E_INVALID_PORT, "invalid port"},
        {"127.0.0.1", "017017", KIV_E_INVALID_PORT, "invalid port"},  // no leading zeros, as the launcher
        // Digits and dots are dotted decimal or nothing: never octal, never shorthand.
        {"0177.0.0.1", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"010.010.010.010", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"127.1", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"2130706433", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"256.0.0.1", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"1.2.3.4.", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"0x7f.1", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        // Not a host name either: refused here rather than handed to the resolver.
        {"-bad", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"a..b", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        {"with space", "17017", KIV_E_INVALID_ADDRESS, "invalid address"},
        // IPv6 is never looked up nor connected to.
        {"::1", "17017", KIV_E_UNSUPPORTED_ADDRESS, KIV_IPV6_REASON},
        {"[2001:db8::1]", "17017", KIV_E_UNSUPPORTED_ADDRESS, KIV_IPV6_REASON},
        {"no-such-host.invalid", "17017", KIV_E_LOOKUP, "name not found"},
        {nullptr, "17017", KIV_E_ARGUMENT, "no host or port given"},
    };
    for (const auto& c : cases) {
        // The null name needs a substitute, because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + ":" + c.port);
        char reason[KIV_REASON_SIZE] = "stale";
        // No error code in the table is -1, so a call that forgets to set it is caught.
        int error = -1;
        EXPECT_EQ(createKivListingEx(c.name, c.port, reason, sizeof reason, &error), nullptr);
        EXPECT_STREQ(reason, c.reason);
        EXPECT_EQ(error, c.error);
    }
    // Both ends of the valid range. Zero is not a valid port, so it can serve as the answer for a
    // text that is refused.
    EXPECT_EQ(kivParsePort("1"), 1);
    EXPECT_EQ(kivParsePort("65535"), 65535);
    EXPECT_EQ(kivParsePort("017017"), 0);  // the launcher's rule: no leading zeros
    EXPECT_EQ(kivNameKind("127.0.0.1"), KIV_NAME_IPV4);
    EXPECT_EQ(kivNameKind("0177.0.0.1"), KIV_NAME_BAD_IPV4);
    EXPECT_EQ(kivNameKind("localhost"), KIV_NAME_HOST);
    // A leading digit does not make a name an address; the letters after the dot make it a host
    // name.
    EXPECT_EQ(kivNameKind("1.example"), KIV_NAME_HOST);
    EXPECT_EQ(kivNameKind("::1"), KIV_NAME_IPV6);
    EXPECT_EQ(kivNameKind("-bad"), KIV_NAME_INVALID);
}

#ifndef _WIN32
// Every short text over a few characters, read by the library and by the system's own
// strict reader (glibc's inet_pton refuses octal and short forms): the same answer and the
// same bytes. The library keeps its own rules so every platform reads alike.
TEST(KivAddress, AgreesWithTheSystemsStrictReader) {
    // Calls check with every text of 1 to longest characters over the alphabet, counting like an
    // odometer: at holds one alphabet index per position, and the first position turns fastest.
    // For "01" and 2 the texts are 0, 1, 00, 10, 01, 11. Six characters up to length 8 make
    // 2,015,538 texts, so a longer alphabet or length soon becomes slow.
    const auto each_text = [](const std::string& alphabet, std::size_t longest, const auto& check) {
        std::string text;
        std::vector<std::size_t> at;
        for (std::size_t length = 1; length <= longest; ++length) {
            at.assign(length, 0);
            for (;;) {
                text.resize(length);
                for (std::size_t i = 0; i < length; ++i) text[i] = alphabet[at[i]];
                check(text);
                // Advances to the next text: a position that reaches the end of the alphabet
                // returns to 0 and carries into the next one. When the carry runs off the end,
                // this length is done.
                std::size_t i = 0;
                while (i < length && ++at[i] == alphabet.size()) at[i++] = 0;
                if (i == length) break;
            }
        }
    };
    // Counts the texts both readers accept. Without the final checks on them, two readers that
    // refused everything would agree and the test would prove nothing.
    int v4_valid = 0, v6_valid = 0;
    each_text("01259.", 8, [&](const std::string& text) {
        unsigned char ours[4] = {}, theirs[4] = {};
        const int a = kivParseIPv4(text.c_str(), ours);
        const int b = inet_pton(AF_INET, text.c_str(), theirs);
        // An ASSERT in a lambda leaves the lambda and not the test, so the remaining texts are
        // still tried after a mismatch.
        ASSERT_EQ(a, b) << text;
        if (a) {
            ++v4_valid;
            ASSERT_EQ(std::memcmp(ours, theirs, 4), 0) << text;
        }
    });
    const auto same_ipv6 = [&](const std::string& text) {
        unsigned char ours[16] = {}, theirs[16] = {};
        const int a = kivParseIPv6(text.c_str(), ours);
        const int b = inet_pton(AF_INET6, text.c_str(), theirs);
        ASSERT_EQ(a, b) << text;
        if (a) {
            ++v6_valid;
            ASSERT_EQ(std::memcmp(ours, theirs, 16), 0) << text;
        }
    };
    // Letters and digits with both separators exercise hex groups and "::". The shorter alphabet
    // on the next line affords three more characters for the same amount of patience.
    each_text("01af:.", 8, same_ipv6);
    each_text("0:.", 11, same_ipv6);  // long enough for dotted tails ("::0.0.0.0")
    EXPECT_GT(v4_valid, 0);
    EXPECT_GT(v6_valid, 0);
}
#endif

TEST(KivClient, IPv6AddressesAreRefusedBeforeAnySocket) {
    char address[16] = "stale";
    char reason[KIV_REASON_SIZE] = "stale";
    int error = -1;
    EXPECT_EQ(kivResolveIPv4("2001:db8::1", address, reason, sizeof reason, &error), 0);
    EXPECT_STREQ(reason, "IPv6 addresses are not supported");
    EXPECT_EQ(error, KIV_E_UNSUPPORTED_ADDRESS);
    // Given as an address already resolved, it is refused the same way.
    EXPECT_EQ(createKivListingAt("::1", "::1", "17017", reason, sizeof reason, &error), nullptr);
    EXPECT_STREQ(reason, "IPv6 addresses are not supported");
    EXPECT_EQ(error, KIV_E_UNSUPPORTED_ADDRESS);
    // An IPv4 address is its own resolution: copied, not looked up.
    ASSERT_EQ(kivResolveIPv4("127.0.0.1", address, reason, sizeof reason, &error), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(error, KIV_E_NONE);
}

TEST(KivClient, ResolvesOffTheListingAndConnectsWithoutALookup) {
    char address[16] = "";
    char reason[KIV_REASON_SIZE] = "stale";
    int error = -1;
    ASSERT_EQ(kivResolveIPv4("localhost", address, reason, sizeof reason, &error), 1);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(error, KIV_E_NONE);
    EXPECT_EQ(kivResolveIPv4("no-such-host.invalid", address, reason, sizeof reason, &error), 0);
    EXPECT_EQ(error, KIV_E_LOOKUP);
    // The second argument must already be a numeric address. Even "localhost", which resolved a
    // moment ago, is refused, so a caller can rely on this function not blocking in a lookup.
    EXPECT_EQ(createKivListingAt("x", "localhost", "17017", reason, sizeof reason, &error), nullptr);
    EXPECT_STREQ(reason, "invalid address");
}

// Waits (at most 5 s) until the listing's socket is ready for what it wants, as an event loop does.
void wait_ready(kiv_listing* l) {
    // A finished listing has no socket and gives -1, so call this only while the exchange is in
    // progress. A failure here returns from this helper, not from the calling test.
    ASSERT_GE(kivListingSocket(l), 0);
    unsigned char ready = 0;
    // Running into the timeout is not an error here, and ready is not examined. The caller updates
    // the listing either way and bounds its own loop.
    EXPECT_GE(kivWaitListings(&l, 1, 5000, &ready), 0);
}

// A 30 KB listing in 1 KB TLS records, all of it already on the socket: one update takes it
// whole, and the listing says what it waits for at each stage and the query's round trip.
TEST(KivClient, OneUpdateReadsEveryRecordThatIsThere) {
    testnet::Listener listener;
    ListingFields fields;
    // With the 28 other bytes this makes 30748, sent below as 31 separate TLS records.
    fields.icon.assign(30 * 1024, 0x5A);
    const Bytes listing = listing_message(fields);
    std::atomic<bool> sent{false};
    // Steers the server thread twice: true lets it send the listing, and false afterwards lets it
    // close. Holding the connection open in between ensures that the client finishes on the data
    // and not on the close.
    std::atomic<bool> release{false};
    std::atomic<bool> got_request{false};
    ServerSide side{};
    std::thread server([&] {
        side.s = listener.accept_one();
        if (side.s == kNoSocket) return;
        // Each record leaves at once, not held back until the previous one is acknowledged.
        int on = 1;
        setsockopt(side.s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        side.send(first_message(11, "1", 1));
        const bool tls = side.start_tls("server.pem", "server.key");
        if (tls) side.read_request(21);
        got_request = true;  // or given up: the client's side finds out
        if (tls) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A known delay between the request and the answer, which gives the round-trip check
            // at the end a lower bound of 150000 microseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            for (std::size_t at = 0; at < listing.size(); at += 1024)
                side.send(Bytes(listing.begin() + static_cast<long>(at),
                                listing.begin() + static_cast<long>(std::min(listing.size(), at + 1024))));
        }
        sent = true;
        while (release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        side.finish();
    });
    kiv_listing* l = createKivListing("127.0.0.1", listener.port_text().c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(kivListingWants(l), KIV_WANT_WRITE);  // still connecting
    EXPECT_EQ(kivListingRoundTripUs(l), -1);
    // Until the request is out and the client waits for the listing.
    int status = KIV_IN_PROGRESS;
    // Waits and updates in turn, as an event loop would, and stops when the server reports that
    // the request has arrived. From then on nothing comes until release is set.
    for (int i = 0; i < 200 && status == KIV_IN_PROGRESS; ++i) {
        wait_ready(l);
        status = updateKivListing(l);
        if (got_request) break;
    }
    EXPECT_EQ(status, KIV_IN_PROGRESS);
    while (!got_request) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An update with nothing to read must leave the exchange waiting, and the listing must now ask
    // to be woken for reading rather than writing.
    EXPECT_EQ(updateKivListing(l), KIV_IN_PROGRESS);
    EXPECT_EQ(kivListingWants(l), KIV_WANT_READ);
    release = true;
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A single call, made once the server has written everything. If it stopped after one record,
    // an event loop could sleep on a quiet socket while records already taken off it sat unread in
    // the TLS library.
    EXPECT_EQ(updateKivListing(l), KIV_READY) << l->reason;
    EXPECT_EQ(l->icon_bytes, fields.icon.size());
    // A finished listing wants nothing and has given up its socket, so an event loop can drop it.
    EXPECT_EQ(kivListingWants(l), 0);
    EXPECT_EQ(kivListingSocket(l), -1);
    // The server waited 150 ms after the request; the round trip counts that and no more
    // than the test's own steps.
    EXPECT_GE(kivListingRoundTripUs(l), 150000);
    // Must come before the join, because the server thread stays in its loop until release is
    // false again.
    release = false;
    server.join();
    EXPECT_EQ(side.request.size(), 21u);
    freeKivListing(l);
}

// Where the poll never reports a failed connect (WSAPoll before Windows 10 version 2004,
// simulated here), the wait still hands the listing back and its update finds the refusal.
TEST(KivClient, RefusalIsFoundWhenThePollHidesIt) {
    kivHideConnectErrorsFromPoll(1);
    const std::string port = std::to_string(testnet::closed_port());
    char reason[KIV_REASON_SIZE] = "";
    int error = 0;
    // With an address given, the host name may be null. The connect has to be still under way on
    // return for the wait below to be tested at all.
    kiv_listing* l = createKivListingAt(nullptr, "127.0.0.1", port.c_str(), reason, sizeof reason, &error);
    ASSERT_NE(l, nullptr) << "the connect was refused before it was waited on: " << reason;
    int status = KIV_IN_PROGRESS;
    // Each wait may take its whole second only if the refusal goes unseen.
    for (int turn = 0; turn < 5 && status == KIV_IN_PROGRESS; ++turn) {
        unsigned char ready = 0;
        ASSERT_GE(kivWaitListings(&l, 1, 1000, &ready), 0);
        // The update depends on ready, unlike in the other loops. The refusal therefore counts as
        // found only if the wait itself hands the listing back.
        if (ready) status = updateKivListing(l);
    }
    // The setting is not tied to this listing, so it is put back for the tests that follow.
    kivHideConnectErrorsFromPoll(0);
    EXPECT_EQ(status, KIV_FAILED);
    EXPECT_STREQ(l->reason, "connection refused");
    EXPECT_EQ(l->error, KIV_E_NETWORK);
    freeKivListing(l);
}

// The error code lets a caller tell a network failure from a bad argument without comparing reason
// texts. As in RefusedPortFails, a refusal at creation gives a null listing and leaves nothing
// more to check.
TEST(KivClient, FailuresCarryACode) {
    const std::string port = std::to_string(testnet::closed_port());
    kiv_listing* l = createKivListing("127.0.0.1", port.c_str());
    int status = KIV_IN_PROGRESS;
    for (int i = 0; l && i < 100 && status == KIV_IN_PROGRESS; ++i) {
        wait_ready(l);
        status = updateKivListing(l);
    }
    if (l) {
        EXPECT_EQ(status, KIV_FAILED);
        EXPECT_EQ(l->error, KIV_E_NETWORK);
    }
    freeKivListing(l);
}

}  // namespace
