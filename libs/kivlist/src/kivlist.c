/* kivlist: a non-blocking client for one Kiv listing exchange.
 *
 * The exchange: connect, read the server's first message, switch to TLS 1.2 when it
 * asks, send the request, read the listing. Each step is one function installed in
 * `update`; updateKivListing() runs it once. The message checks are pure functions
 * (kivCheckFirst, kivDecodeListing, kivBuildRequest) so they can be tested and fuzzed
 * without a socket. */
#include "kivlist.h"

#include "kiv_socket.h"

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <stdint.h>
#include <string.h>

typedef struct kiv_listing kiv_listing;
typedef int (*kiv_step)(kiv_listing *);

typedef struct kiv_internal {
    kiv_socket_t s;
    WOLFSSL_CTX *sslctx;
    WOLFSSL *ssl;
    kiv_step update;
    size_t index;
    unsigned char buffer[KIV_MAX_MESSAGE];
    const char *reason;
    /* The contacted name, for SNI and the certificate name check ("" for IP literals). */
    char host[256];
} kiv_internal;

/* One heap block: the public record, then the private state. */
typedef struct kiv_block {
    kiv_listing pub;
    kiv_internal priv;
} kiv_block;

static kiv_internal *internal(kiv_listing *l) { return &((kiv_block *)l)->priv; }

static char unsupported_name[] = "Unsupported Server";
static char unsupported_info[] = "Unsupported server version.";
static char unsupported_news[] = "";

static const char client_name[9] = {'_', '_', 'k', 'i', 'v', 'l', 'i', 's', 't'};

/* ---- pure message handling ------------------------------------------------------- */

static uint32_t read_u32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void write_u32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

long kivMessageMissing(const unsigned char *buf, size_t len) {
    if (len < 4) return (long)(4 - len);
    net_msg_size size = read_u32(buf);
    if (len >= size) return 0;
    if (size > KIV_MAX_MESSAGE) return -1;
    return (long)(size - len);
}

static void set_unsupported(kiv_listing *out) {
    out->name = unsupported_name;
    out->info = unsupported_info;
    out->news = unsupported_news;
    out->version = 0;
    memset(out->netver, 0, sizeof out->netver);
    out->icon = NULL;
    out->icon_bytes = 0;
    out->players = 0;
    out->max_players = 0;
}

int kivCheckFirst(const unsigned char *msg, size_t len, kiv_listing *out) {
    if (len < 5) return 2;
    net_msg_size size = read_u32(msg);
    if (size < 5 || size > len) return 2;
    if (msg[4] != 1) return 2;
    if (size < 10 || read_u32(msg + 6) <= 10) {
        set_unsupported(out);
        return 1;
    }
    out->version = (int32_t)read_u32(msg + 6);
    size_t keep = size - 10;
    if (keep > sizeof out->netver - 1) keep = sizeof out->netver - 1;
    memset(out->netver, 0, sizeof out->netver);
    memcpy(out->netver, msg + 10, keep);
    return 0;
}

size_t kivBuildRequest(const kiv_listing *first, unsigned char *out) {
    size_t n = strnlen(first->netver, sizeof first->netver - 1);
    write_u32(out, (uint32_t)(n + 20));
    out[4] = 0;
    write_u32(out + 5, (uint32_t)first->version);
    memcpy(out + 9, first->netver, n);
    out[9 + n] = 0;
    out[10 + n] = 1;
    memcpy(out + 11 + n, client_name, sizeof client_name);
    return n + 20;
}

/* Takes the NUL-terminated string at *pos; 0 when none ends within *left bytes. */
static char *checkString(unsigned char **pos, size_t *left) {
    if (*left == 0) return NULL;
    unsigned char *nul = memchr(*pos, 0, *left);
    if (!nul) return NULL;
    char *str = (char *)*pos;
    size_t used = (size_t)(nul - *pos) + 1;
    *pos += used;
    *left -= used;
    return str;
}

int kivDecodeListing(unsigned char *msg, size_t len, kiv_listing *out) {
    if (len < 5) return 2;
    net_msg_size size = read_u32(msg);
    if (size < 5 || size > len) return 2;
    if (msg[4] != 2) return 2;
    unsigned char *pos = msg + 5;
    size_t left = size - 5;
    char *name = checkString(&pos, &left);
    char *info = name ? checkString(&pos, &left) : NULL;
    char *news = info ? checkString(&pos, &left) : NULL;
    if (!news) return 2;
    if (left < 4) return 2;
    uint32_t icon_bytes = read_u32(pos);
    /* Compared as a subtraction so that a huge icon length cannot wrap around. */
    if (left - 4 < 4 || left - 8 < icon_bytes) return 2;
    out->name = name;
    out->info = info;
    out->news = news;
    out->icon_bytes = icon_bytes;
    out->icon = (char *)pos + 4;
    const unsigned char *counts = pos + 4 + icon_bytes;
    out->players = (int32_t)(counts[0] | (counts[1] << 8));
    out->max_players = (int32_t)(counts[2] | (counts[3] << 8));
    return 0;
}

/* ---- process-wide set-up ---------------------------------------------------------- */

static unsigned live_listings;
static int net_started;

static void setupWsaSsl(int add) {
    kiv_lock();
    if (add) {
        if (live_listings++ == 0) {
            net_started = kiv_net_startup();
            if (net_started && wolfSSL_Init() != WOLFSSL_SUCCESS) {
                kiv_net_cleanup();
                net_started = 0;
            }
        }
    } else if (live_listings > 0 && --live_listings == 0 && net_started) {
        wolfSSL_Cleanup();
        kiv_net_cleanup();
        net_started = 0;
    }
    kiv_unlock();
}

/* ---- transport --------------------------------------------------------------------- */

static int updateFinishConnect(kiv_listing *l);
static int updateReadFirst(kiv_listing *l);
static int updateInitSSL(kiv_listing *l);
static int updateSendRequest(kiv_listing *l);
static int updateReadListing(kiv_listing *l);
static int updateReady(kiv_listing *l);
static int updateFailed(kiv_listing *l);

static int setNonBlock(kiv_socket_t s) { return kiv_set_nonblock(s); }

static int is_ipv4_literal(const char *name) {
    struct in_addr addr;
    return inet_pton(AF_INET, name, &addr) == 1;
}

static int setupSocket(kiv_internal *in, const char *name, const char *port) {
    struct addrinfo hints, *result = NULL, *entry;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (getaddrinfo(name, port, &hints, &result) != 0) return 0;
    for (entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family == hints.ai_family && entry->ai_socktype == hints.ai_socktype &&
            entry->ai_protocol == hints.ai_protocol)
            break;
    }
    int ok = 0;
    if (entry) {
        kiv_socket_t s = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (s != KIV_INVALID_SOCKET) {
            if (setNonBlock(s) &&
                (connect(s, entry->ai_addr, (int)entry->ai_addrlen) == 0 || kiv_connect_pending())) {
                in->s = s;
                ok = 1;
            } else {
                kiv_close(s);
            }
        }
    }
    freeaddrinfo(result);
    return ok;
}

static void release_tls(kiv_internal *in, int send_close) {
    if (!in->ssl) return;
    if (send_close) wolfSSL_shutdown(in->ssl);
    wolfSSL_free(in->ssl);
    wolfSSL_CTX_free(in->sslctx);
    in->ssl = NULL;
    in->sslctx = NULL;
}

static void shutdownListing(kiv_listing *l) {
    kiv_internal *in = internal(l);
    release_tls(in, 1);
    if (in->s != KIV_INVALID_SOCKET) {
        kiv_shutdown_both(in->s);
        kiv_close(in->s);
        in->s = KIV_INVALID_SOCKET;
    }
}

#ifndef _WIN32
/* TLS writes go through our own send so that a vanished peer raises no SIGPIPE. */
static int tls_send(WOLFSSL *ssl, char *buf, int sz, void *ctx) {
    (void)ctx;
    long sent = kiv_send(wolfSSL_get_fd(ssl), buf, (size_t)sz);
    if (sent >= 0) return (int)sent;
    if (kiv_would_block()) return WOLFSSL_CBIO_ERR_WANT_WRITE;
    if (errno == EPIPE) return WOLFSSL_CBIO_ERR_CONN_CLOSE;
    if (errno == ECONNRESET) return WOLFSSL_CBIO_ERR_CONN_RST;
    return WOLFSSL_CBIO_ERR_GENERAL;
}
#endif

/* 0 = message incomplete, 1 = complete, 2 = failed. */
static int readUpdate(kiv_listing *l) {
    kiv_internal *in = internal(l);
    if (in->s == KIV_INVALID_SOCKET || in->index >= KIV_MAX_MESSAGE) return 2;
    size_t room = KIV_MAX_MESSAGE - in->index;
    long got;
    if (in->ssl) {
        got = wolfSSL_read(in->ssl, in->buffer + in->index, (int)room);
        if (got < 0) {
            int err = wolfSSL_get_error(in->ssl, (int)got);
            return (err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE) ? 0 : 2;
        }
    } else {
        got = kiv_recv(in->s, in->buffer + in->index, room);
        if (got < 0) return kiv_would_block() ? 0 : 2;
    }
    if (got == 0) {
        /* The peer closed before the message was complete: the next step fails. */
        release_tls(in, 0);
        kiv_close(in->s);
        in->s = KIV_INVALID_SOCKET;
        return 0;
    }
    in->index += (size_t)got;
    long missing = kivMessageMissing(in->buffer, in->index);
    if (missing < 0) return 2;
    return missing == 0 ? 1 : 0;
}

/* 0 = bytes remain, 1 = all sent, 2 = failed. */
static int writeUpdate(kiv_listing *l) {
    kiv_internal *in = internal(l);
    long sent;
    if (in->ssl) {
        sent = wolfSSL_write(in->ssl, in->buffer, (int)in->index);
        if (sent <= 0) {
            int err = wolfSSL_get_error(in->ssl, (int)sent);
            return (err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE) ? 0 : 2;
        }
    } else {
        sent = kiv_send(in->s, in->buffer, in->index);
        if (sent < 0) return kiv_would_block() ? 0 : 2;
    }
    in->index -= (size_t)sent;
    if (in->index > 0) memmove(in->buffer, in->buffer + sent, in->index);
    return in->index == 0 ? 1 : 0;
}

/* ---- steps ------------------------------------------------------------------------ */

static int updateFinishConnect(kiv_listing *l) {
    kiv_internal *in = internal(l);
    if (kiv_poll_writable(in->s) > 0) in->update = updateReadFirst;
    return 0;
}

static int start_tls(kiv_listing *l) {
    kiv_internal *in = internal(l);
    in->sslctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    if (!in->sslctx) return 0;
    /* The peer must chain to a trusted root; this build of wolfSSL would not check otherwise. */
    wolfSSL_CTX_set_verify(in->sslctx, WOLFSSL_VERIFY_PEER, NULL);
    wolfSSL_CTX_load_system_CA_certs(in->sslctx);
    const char *extra = kiv_extra_ca_file();
    if (extra) wolfSSL_CTX_load_verify_locations(in->sslctx, extra, NULL);
    in->ssl = wolfSSL_new(in->sslctx);
    if (!in->ssl) {
        wolfSSL_CTX_free(in->sslctx);
        in->sslctx = NULL;
        return 0;
    }
    if (in->host[0]) {
        wolfSSL_UseSNI(in->ssl, WOLFSSL_SNI_HOST_NAME, in->host, (unsigned short)strlen(in->host));
        wolfSSL_check_domain_name(in->ssl, in->host);
    }
    wolfSSL_set_fd(in->ssl, (int)in->s);
#ifndef _WIN32
    wolfSSL_SSLSetIOSend(in->ssl, tls_send);
#endif
    return 1;
}

static int updateReadFirst(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = readUpdate(l);
    if (r != 1) return r;
    int check = kivCheckFirst(in->buffer, in->index, l);
    if (check != 0) return check;
    int use_tls = in->buffer[5] & 1;
    /* The request replaces the first message; anything read behind it is dropped. */
    in->index = kivBuildRequest(l, in->buffer);
    if (use_tls) {
        if (!start_tls(l)) return 2;
        in->update = updateInitSSL;
    } else {
        in->update = updateSendRequest;
    }
    return 0;
}

static int updateInitSSL(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int ret = wolfSSL_connect(in->ssl);
    if (ret == WOLFSSL_SUCCESS) {
        in->update = updateSendRequest;
        return 0;
    }
    int err = wolfSSL_get_error(in->ssl, ret);
    return (err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE) ? 0 : 2;
}

static int updateSendRequest(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = writeUpdate(l);
    if (r == 2) return 2;
    if (r == 1) {
        in->index = 0;
        in->update = updateReadListing;
    }
    return 0;
}

static int updateReadListing(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = readUpdate(l);
    if (r != 1) return r;
    return kivDecodeListing(in->buffer, in->index, l) == 0 ? 1 : 2;
}

static int updateReady(kiv_listing *l) {
    (void)l;
    return 1;
}

static int updateFailed(kiv_listing *l) {
    (void)l;
    return 2;
}

/* ---- public interface ------------------------------------------------------------- */

kiv_listing *createKivListing(const char *name, const char *port) {
    if (!name || !port) return NULL;
    kiv_block *block = malloc(sizeof *block);
    if (!block) return NULL;
    memset(&block->pub, 0, sizeof block->pub);
    kiv_internal *in = &block->priv;
    in->s = KIV_INVALID_SOCKET;
    in->sslctx = NULL;
    in->ssl = NULL;
    in->update = updateFinishConnect;
    in->index = 0;
    in->reason = NULL;
    in->host[0] = 0;
    if (!is_ipv4_literal(name) && strlen(name) < sizeof in->host) strcpy(in->host, name);
    setupWsaSsl(1);
    if (!setupSocket(in, name, port)) {
        setupWsaSsl(0);
        free(block);
        return NULL;
    }
    return &block->pub;
}

int updateKivListing(kiv_listing *l) {
    if (!l) return 2;
    kiv_internal *in = internal(l);
    int status = in->update(l);
    if (status != 0) {
        if (in->s != KIV_INVALID_SOCKET) shutdownListing(l);
        release_tls(in, 0);
        in->update = status == 1 ? updateReady : updateFailed;
    }
    return status;
}

void freeKivListing(kiv_listing *l) {
    if (!l) return;
    shutdownListing(l);
    release_tls(internal(l), 0);
    setupWsaSsl(0);
    free(l);
}
