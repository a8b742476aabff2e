/* Fuzz target for the whole exchange (create, update until it ends, free) over a fake
 * transport, so the state machine sees the server's bytes in pieces as a network would
 * deliver them. As hiredis's reply reader fuzzer does, the first input byte picks the
 * piece size (chunk = data[0] + 1); the second picks how the transport behaves (bits
 * below); the rest is what the server sends. */
#include <stdlib.h>
#include <string.h>

#include "kiv_transport.h"
#include "kivlist.h"

enum {
    MODE_SLOW_CONNECT = 1,  /* the connection is pending for one call */
    MODE_REFUSED = 2,       /* the connection attempt fails */
    MODE_WOULD_BLOCK = 4,   /* every read that would return bytes first says "try later" */
    MODE_RESET_AT_END = 8,  /* the server's bytes end in a reset instead of a clean close */
    MODE_SHORT_SENDS = 16,  /* sends take at most 7 bytes per call */
    MODE_SEND_FAILS = 32    /* sending fails */
};

typedef struct fake_io {
    const unsigned char *data;
    size_t size, pos, chunk;
    unsigned mode;
    unsigned connect_calls, closes;
    int blocked;
} fake_io;

static void set_why(char *why, size_t why_size, const char *text) {
    strncpy(why, text, why_size - 1);
    why[why_size - 1] = 0;
}

static int fake_connected(void *io, char *why, size_t why_size) {
    fake_io *f = io;
    if ((f->mode & MODE_SLOW_CONNECT) && f->connect_calls++ == 0) return 0;
    if (f->mode & MODE_REFUSED) {
        set_why(why, why_size, "connection refused");
        return KIV_IO_FAILED;
    }
    return 1;
}

static long fake_recv(void *io, void *buf, size_t len, char *why, size_t why_size) {
    fake_io *f = io;
    if (f->pos == f->size) {
        if (!(f->mode & MODE_RESET_AT_END)) return 0;
        set_why(why, why_size, "connection reset");
        return KIV_IO_FAILED;
    }
    if ((f->mode & MODE_WOULD_BLOCK) && !f->blocked) {
        f->blocked = 1;
        return KIV_IO_AGAIN;
    }
    f->blocked = 0;
    size_t n = f->size - f->pos;
    if (n > f->chunk) n = f->chunk;
    if (n > len) n = len;
    memcpy(buf, f->data + f->pos, n);
    f->pos += n;
    return (long)n;
}

static long fake_send(void *io, const void *buf, size_t len, char *why, size_t why_size) {
    fake_io *f = io;
    (void)buf;
    if (f->mode & MODE_SEND_FAILS) {
        set_why(why, why_size, "connection reset");
        return KIV_IO_FAILED;
    }
    return (long)((f->mode & MODE_SHORT_SENDS) && len > 7 ? 7 : len);
}

static void fake_close(void *io) { ((fake_io *)io)->closes++; }

static const kiv_transport fake_transport = {fake_connected, fake_recv, fake_send, fake_close};

static void check_ready(const kiv_listing *l) {
    if (l->reason[0] && strcmp(l->reason, "unsupported server version") != 0) abort();
    /* Every borrowed pointer must lie inside the listing (the sanitizer checks the reads). */
    volatile size_t sum = strlen(l->name) + strlen(l->info) + strlen(l->news) + strlen(l->netver);
    if (l->icon_bytes) sum += (unsigned char)l->icon[l->icon_bytes - 1];
    (void)sum;
}

int kiv_exchange_fuzz_one(const unsigned char *data, size_t size) {
    if (size < 2) return 0;
    fake_io f;
    memset(&f, 0, sizeof f);
    f.chunk = (size_t)data[0] + 1;
    f.mode = data[1];
    f.data = data + 2;
    f.size = size - 2;
    kiv_listing *l = kivCreateListingOver(&fake_transport, &f, (data[1] & 64) ? "localhost" : NULL);
    if (!l) return 0;
    /* Each call moves at least one byte or ends the exchange, apart from one pending
     * connect and one "try later" per read: the bound is generous. */
    size_t calls = 4 * size + 64;
    int status = KIV_IN_PROGRESS;
    while (calls-- > 0 && (status = updateKivListing(l)) == KIV_IN_PROGRESS) {
    }
    /* Once the server's bytes are used up the exchange must have ended, and closed once. */
    if (status == KIV_IN_PROGRESS || f.closes != 1) abort();
    if (status == KIV_READY) check_ready(l);
    /* A failure always says why. */
    if (status == KIV_FAILED && l->reason[0] == 0) abort();
    if (updateKivListing(l) != status) abort();
    freeKivListing(l);
    if (f.closes != 1) abort();
    return 0;
}

#ifdef KIV_LIBFUZZER
int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) { return kiv_exchange_fuzz_one(data, size); }
#endif
