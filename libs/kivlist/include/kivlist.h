/* kivlist: one non-blocking Kiv listing exchange with one server.
 *
 * createKivListing() starts the connection, updateKivListing() performs at most one
 * network step per call and returns KIV_IN_PROGRESS, KIV_READY or KIV_FAILED, and
 * freeKivListing() releases everything in any state. A listing is used by one thread;
 * different listings may live on different threads. */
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

typedef struct kiv_listing {
    int32_t version;
    char netver[32];
    char *name;
    char *info;
    char *news;
    size_t icon_bytes;
    char *icon;
    int32_t players;
    int32_t max_players;
    /* Why the exchange failed, as a short text ("" until it fails); lives in the listing. */
    char reason[128];
} kiv_listing;

kiv_listing *createKivListing(const char *name, const char *port);
int updateKivListing(kiv_listing *listing);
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
