/* The byte transport under one listing exchange. The library's own is a non-blocking
 * TCP socket; the fuzzer and tests hand in another through kivCreateListingOver, so the
 * whole exchange can be driven without a network. Private to the library and its tests. */
#ifndef KIV_TRANSPORT_H
#define KIV_TRANSPORT_H

#include <stddef.h>

#include "kivlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What recv and send return besides a byte count (>= 0; 0 from recv is the end of stream). */
#define KIV_IO_AGAIN (-1)  /* would block: try later */
#define KIV_IO_FAILED (-2) /* failed: the reason has been written to why */

typedef struct kiv_transport {
    /* 1 once connected, 0 while the connection is still being made, KIV_IO_FAILED. */
    int (*connected)(void *io, char *why, size_t why_size);
    long (*recv)(void *io, void *buf, size_t len, char *why, size_t why_size);
    long (*send)(void *io, const void *buf, size_t len, char *why, size_t why_size);
    /* Ends the connection in both directions and releases it; called at most once. */
    void (*close)(void *io);
} kiv_transport;

/* A listing whose exchange runs over `transport` with `io` as its first argument. `host`
 * is the name checked against a TLS certificate (NULL or "": the chain alone is checked).
 * Both must outlive the listing. NULL when out of memory. */
kiv_listing *kivCreateListingOver(const kiv_transport *transport, void *io, const char *host);

/* Tests: with hide set, the library's polls report nothing for a socket whose connect
 * failed, as WSAPoll before Windows 10 version 2004 does, on any system. */
void kivHideConnectErrorsFromPoll(int hide);

#ifdef __cplusplus
}
#endif
#endif
