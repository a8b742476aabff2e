/* kivlist: one non-blocking Kiv listing exchange with one server.
 *
 * createKivListing() starts the connection, updateKivListing() moves the exchange as far
 * as the bytes already available allow (everything ready is read, every TLS record
 * available included) and returns KIV_IN_PROGRESS, KIV_READY or KIV_FAILED, and
 * freeKivListing() releases everything in any state. A listing is used by one thread;
 * different listings may live on different threads.
 *
 * Event loops: kivListingSocket() and kivListingWants() tell what an exchange in progress
 * waits for (the socket becoming readable or writable), so many exchanges can be driven
 * from one poll(); call updateKivListing() when the socket is ready (calling it earlier
 * is harmless). Name lookups block: an event loop resolves names elsewhere
 * (kivResolveIPv4) and starts the exchange with createKivListingAt(), which never blocks.
 *
 * TLS: the trusted roots (the system's, plus the file named by SSL_CERT_FILE) are loaded
 * once per process into one shared client context; each exchange makes its own session
 * from it. They are read when the first TLS exchange starts, or ahead of it on a thread
 * of the caller's (kivExpectTrustedRoots, kivLoadTrustedRoots). The context is released
 * at process exit. */
#ifndef KIVLIST_H
#define KIVLIST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_IN_PROGRESS 0
#define KIV_READY 1
#define KIV_FAILED 2

/* Largest message either side may send, size field included. */
#define KIV_MAX_MESSAGE 204800

typedef uint32_t net_msg_size;

/* Room for a failure reason, its NUL included. */
#define KIV_REASON_SIZE 128

/* What a failure was about, beside its reason text (kiv_listing.error and the creation
 * functions' error). */
enum kiv_error {
    KIV_E_NONE = 0,
    KIV_E_ARGUMENT,        /* no host or port given */
    KIV_E_INVALID_PORT,    /* port is not decimal 1 to 65535 */
    KIV_E_INVALID_ADDRESS, /* neither a dotted-decimal IPv4 address nor a host name (kivNameKind) */
    KIV_E_LOOKUP,          /* the name did not resolve to an IPv4 address */
    KIV_E_MEMORY,          /* out of memory or descriptors */
    KIV_E_NETWORK,         /* connecting, sending or receiving failed (refused, reset, ...) */
    KIV_E_CLOSED,          /* the server closed the connection before the answer was whole */
    KIV_E_TLS,             /* TLS set-up or handshake failed */
    KIV_E_CERTIFICATE,     /* the server's certificate was not accepted */
    KIV_E_MALFORMED,       /* the server's answer broke the protocol */
    KIV_E_TOO_LARGE,       /* the answer would exceed KIV_MAX_MESSAGE */
    KIV_E_UNSUPPORTED_ADDRESS /* an IPv6 address: only IPv4 is connected to */
};

/* Loading the trusted roots ahead of the first TLS exchange, which can take seconds:
 * kivExpectTrustedRoots() announces a loader, so TLS exchanges wait for it (kivListingWants
 * returns 0 meanwhile: update them again, there is nothing to wait on) instead of reading
 * the roots themselves; kivLoadTrustedRoots() then reads them, blocking, on a thread of
 * its own. Both do nothing once the roots are loaded; when loading fails, the next TLS
 * exchange tries again itself. */
void kivExpectTrustedRoots(void);
void kivLoadTrustedRoots(void);
/* Tests: called (outside every lock of the library) when loading the roots begins. */
void kivSetTrustedRootsHook(void (*hook)(void));

/* What an exchange in progress waits for (kivListingWants). */
#define KIV_WANT_READ 1
#define KIV_WANT_WRITE 2

/* The result of one exchange. Every field is zero or NULL at creation and is meant to be
 * read after updateKivListing() returned KIV_READY, except `reason` (readable at any time).
 * Borrowed pointers point into the listing itself and live until freeKivListing(); copy
 * what must outlive it. */
typedef struct kiv_listing {
    int32_t version;   /* server protocol version (values of 2^31 and more read negative) */
    char netver[32];   /* network version string, NUL-terminated, at most 31 bytes */
    char *name;        /* server name, NUL-terminated          borrowed: until freeKivListing */
    char *info;        /* description text, NUL-terminated     borrowed: until freeKivListing */
    char *news;        /* news text, NUL-terminated            borrowed: until freeKivListing */
    size_t icon_bytes; /* length of the icon (0: no icon) */
    char *icon;        /* icon_bytes bytes of an image file    borrowed: until freeKivListing */
    int32_t players;     /* current players, 0 to 65535 */
    int32_t max_players; /* player limit, 0 to 65535 */
    /* Why the exchange failed, a short text for the player ("connection refused",
     * "certificate not trusted", "malformed answer", ...). Empty while in progress and
     * after a complete exchange; "unsupported server version" after the unsupported
     * outcome (which returns KIV_READY). Lives in the listing until freeKivListing. */
    char reason[KIV_REASON_SIZE];
    int error; /* enum kiv_error: KIV_E_NONE unless the exchange failed */
} kiv_listing;

/* Resolves name (host name or IPv4 address) and port (kivParsePort) and starts
 * connecting; NULL when that fails (name not found, no socket, refused at once). */
kiv_listing *createKivListing(const char *name, const char *port);
/* The same, and on NULL writes why into reason (at most reason_size bytes, NUL included;
 * KIV_REASON_SIZE is enough), e.g. "name not found"; reason is "" otherwise. reason may
 * be NULL. */
kiv_listing *createKivListingWithReason(const char *name, const char *port, char *reason, size_t reason_size);
/* The same, with the failure's enum kiv_error written to *error (error may be NULL). */
kiv_listing *createKivListingEx(const char *name, const char *port, char *reason, size_t reason_size, int *error);
/* Starts connecting to `address` (dotted-decimal IPv4, as kivResolveIPv4 gives) without any
 * name lookup, so it never blocks. `host` is the name the player gave: a TLS certificate is
 * checked against it (an IPv4 literal or NULL: the chain alone). Fails like createKivListingEx. */
kiv_listing *createKivListingAt(const char *host, const char *address, const char *port, char *reason,
                                size_t reason_size, int *error);
/* Resolves name to one dotted-decimal IPv4 address (address: at least 16 bytes). Blocks
 * while the resolver works: call it off any loop. 1 on success; 0 with reason and error.
 * Only host names are looked up: an IPv4 address is copied, and anything else kivNameKind
 * refuses fails at once. */
int kivResolveIPv4(const char *name, char *address, char *reason, size_t reason_size, int *error);

/* Server addresses and ports, one reading for the library and its callers: what the player
 * wrote is what is reached, never what a resolver makes of it in its own way (octal or
 * hexadecimal numbers, short forms, ports wrapped into 16 bits). Pure text rules. */

/* A port: decimal 1 to 65535, without sign, leading zeros or anything else; 0 when it is not. */
int kivParsePort(const char *port);
/* An IPv4 address: four decimal numbers 0 to 255 joined by dots, without leading zeros or
 * anything else. 1 with the bytes in out (network order; out may be NULL), 0 when it is not. */
int kivParseIPv4(const char *text, unsigned char *out);
/* An IPv6 address in its text form (hexadecimal groups, at most one "::", an optional dotted
 * decimal tail), bare or in brackets ("[::1]"); no zone. 1 with the 16 bytes in out (out may
 * be NULL), 0 when it is not. */
int kivParseIPv6(const char *text, unsigned char *out);
/* A DNS host name: letters, digits and hyphens in dot-separated labels of at most 63
 * characters (253 in all, a final dot allowed), none starting or ending with a hyphen, and
 * not every label a number (which a resolver would read as an address). */
int kivIsHostName(const char *name);
/* How a server's name reads:
 *   KIV_NAME_HOST      a host name for the resolver
 *   KIV_NAME_IPV4      dotted decimal: connect as is
 *   KIV_NAME_BAD_IPV4  numbers and dots but not dotted decimal ("0177.0.0.1", "1.2.3",
 *                      "0x7f.1"): refused rather than read as octal or shorthand
 *   KIV_NAME_IPV6      an IPv6 address, which the library does not connect to
 *   KIV_NAME_INVALID   none of these ("", "-bad", "a..b", "with space") */
#define KIV_NAME_HOST 0
#define KIV_NAME_IPV4 1
#define KIV_NAME_BAD_IPV4 2
#define KIV_NAME_IPV6 3
#define KIV_NAME_INVALID 4
int kivNameKind(const char *name);
/* The reason given for an IPv6 address (KIV_E_UNSUPPORTED_ADDRESS). */
#define KIV_IPV6_REASON "IPv6 addresses are not supported"

/* Moves the exchange as far as it can go now: KIV_IN_PROGRESS (call again when the socket
 * is ready), KIV_READY or KIV_FAILED (see reason and error); after the first result other
 * than KIV_IN_PROGRESS it returns the same and does nothing. */
int updateKivListing(kiv_listing *listing);
/* Closes and frees the listing in any state; NULL does nothing. Every borrowed pointer
 * and the reason go with it. */
void freeKivListing(kiv_listing *listing);

/* The socket an exchange in progress waits on, as an integer (a SOCKET on Windows); -1
 * when there is none (finished, or a transport without one: then just update again). */
intptr_t kivListingSocket(const kiv_listing *listing);
/* KIV_WANT_READ or KIV_WANT_WRITE while in progress; 0 once finished. */
int kivListingWants(const kiv_listing *listing);
/* Waits at most timeout_ms until a socket of the listings is ready for what its exchange
 * wants (poll, WSAPoll on Windows: no limit on the count). ready[i] is set to 1 for each
 * listing whose socket is ready or that has none to wait on (those do not end the wait),
 * else 0. Returns how many are ready, -1 when the wait itself failed. */
int kivWaitListings(kiv_listing *const *listings, size_t count, int timeout_ms, unsigned char *ready);
/* The query's round trip in microseconds, from the moment the request started out to the
 * complete listing; -1 unless the exchange completed with a listing. */
long long kivListingRoundTripUs(const kiv_listing *listing);

/* Pure message checks, free of I/O (used by the client, the fuzzer and the tests).
 * kivCheckFirst: 2 = malformed, 1 = unsupported server, 0 = fine; on 0 it stores
 * version and netver. kivDecodeListing: 0 = decoded into the pointer fields, 2 = malformed.
 * kivBuildRequest writes the request into out (at least 51 bytes) and returns its length. */
int kivCheckFirst(const unsigned char *msg, size_t len, kiv_listing *out);
int kivDecodeListing(unsigned char *msg, size_t len, kiv_listing *out);
size_t kivBuildRequest(const kiv_listing *first, unsigned char *out);
/* Bytes needed before a message of `len` buffered bytes is complete: 0 = complete,
 * >0 = more needed, -1 = can never fit into KIV_MAX_MESSAGE. */
long kivMessageMissing(const unsigned char *buf, size_t len);

#ifdef __cplusplus
}
#endif
#endif
