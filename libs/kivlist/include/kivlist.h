/* kivlist: one non-blocking Kiv listing exchange with one server.
 *
 * createKivListing() starts the connection, updateKivListing() performs at most one
 * network step per call and returns KIV_IN_PROGRESS, KIV_READY or KIV_FAILED, and
 * freeKivListing() releases everything in any state. A listing is used by one thread;
 * different listings may live on different threads.
 *
 * TLS: the trusted roots (the system's, plus the file named by SSL_CERT_FILE, read when
 * the first TLS exchange starts) are loaded once per process into one shared client
 * context; each exchange makes its own session from it. The context is released at
 * process exit. */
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
} kiv_listing;

/* Resolves name (host name or IPv4 address) and port (decimal text) and starts
 * connecting; NULL when that fails (name not found, no socket, refused at once). */
kiv_listing *createKivListing(const char *name, const char *port);
/* The same, and on NULL writes why into reason (at most reason_size bytes, NUL included;
 * KIV_REASON_SIZE is enough), e.g. "name not found"; reason is "" otherwise. reason may
 * be NULL. */
kiv_listing *createKivListingWithReason(const char *name, const char *port, char *reason, size_t reason_size);
/* One step: KIV_IN_PROGRESS (call again later), KIV_READY or KIV_FAILED (see reason);
 * after the first result other than KIV_IN_PROGRESS it returns the same and does nothing. */
int updateKivListing(kiv_listing *listing);
/* Closes and frees the listing in any state; NULL does nothing. Every borrowed pointer
 * and the reason go with it. */
void freeKivListing(kiv_listing *listing);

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
