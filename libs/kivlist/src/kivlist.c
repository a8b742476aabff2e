/* kivlist: a non-blocking client for one Kiv listing exchange.
 *
 * The exchange: connect, read the server's first message, switch to TLS 1.2 when it
 * asks, send the request, read the listing. Each step is one function installed in
 * `update`; updateKivListing() runs it once. The message checks are pure functions
 * (kivCheckFirst, kivDecodeListing, kivBuildRequest) so they can be tested and fuzzed
 * without a socket. */
#include "kivlist.h"

#include "kiv_socket.h"
#include "kiv_transport.h"

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/error-ssl.h>
#include <wolfssl/wolfcrypt/error-crypt.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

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

/* The trusted roots (the system's, then SSL_CERT_FILE) cost megabytes and tens of
 * thousands of allocations to read, so one TLS context holding them is made on first use
 * and shared by every exchange: each exchange makes only its own session from it. The
 * context holds its own wolfSSL reference (wolfSSL_Init counts), so it outlives the
 * listing count dropping to zero; it is released at process exit, or after its last
 * session if one is still alive then. Guarded by kiv_lock. */
static WOLFSSL_CTX *shared_tls;

static void releaseSharedTls(void) {
    kiv_lock();
    WOLFSSL_CTX *ctx = shared_tls;
    shared_tls = NULL;
    kiv_unlock();
    if (!ctx) return;
    wolfSSL_CTX_free(ctx);
    wolfSSL_Cleanup();
}

static WOLFSSL_CTX *makeTrustedContext(void) {
    WOLFSSL_CTX *ctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    if (!ctx) return NULL;
    /* The peer must chain to a trusted root; this build of wolfSSL would not check otherwise. */
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, NULL);
    wolfSSL_CTX_UseSupportedCurve(ctx, WOLFSSL_ECC_X25519);
    wolfSSL_CTX_UseSupportedCurve(ctx, WOLFSSL_ECC_SECP256R1);
    wolfSSL_CTX_UseSupportedCurve(ctx, WOLFSSL_ECC_SECP384R1);
    wolfSSL_CTX_UseSupportedCurve(ctx, WOLFSSL_ECC_SECP521R1);
    wolfSSL_CTX_load_system_CA_certs(ctx);
    const char *extra = kiv_extra_ca_file();
    if (extra) wolfSSL_CTX_load_verify_locations(ctx, extra, NULL);
    return ctx;
}

/* The shared context, made on first use; NULL if it cannot be made (tried again next time). */
static WOLFSSL_CTX *trustedContext(void) {
    static int exit_hook;
    kiv_lock();
    if (!shared_tls && wolfSSL_Init() == WOLFSSL_SUCCESS) {
        shared_tls = makeTrustedContext();
        if (!shared_tls) {
            wolfSSL_Cleanup();
        } else if (!exit_hook) {
            exit_hook = 1;
            atexit(releaseSharedTls);
        }
    }
    WOLFSSL_CTX *ctx = shared_tls;
    kiv_unlock();
    return ctx;
}

/* ---- socket transport ------------------------------------------------------------- */

static void socketWhy(int code, char *why, size_t why_size) {
    const char *text = kiv_error_text(code);
    if (text)
        snprintf(why, why_size, "%s", text);
    else
        snprintf(why, why_size, "network error %d", code);
}

static int socketConnected(void *io, char *why, size_t why_size) {
    kiv_socket_t s = *(kiv_socket_t *)io;
    /* The poll reports a finished attempt, failed ones included (error, hang-up). */
    if (kiv_poll_writable(s) <= 0) return 0;
    int code = kiv_pending_error(s);
    if (code == 0) return 1;
    socketWhy(code, why, why_size);
    return KIV_IO_FAILED;
}

static long socketRecv(void *io, void *buf, size_t len, char *why, size_t why_size) {
    long got = kiv_recv(*(kiv_socket_t *)io, buf, len);
    if (got >= 0) return got;
    if (kiv_would_block()) return KIV_IO_AGAIN;
    socketWhy(kiv_last_error(), why, why_size);
    return KIV_IO_FAILED;
}

static long socketSend(void *io, const void *buf, size_t len, char *why, size_t why_size) {
    long sent = kiv_send(*(kiv_socket_t *)io, buf, len);
    if (sent >= 0) return sent;
    if (kiv_would_block()) return KIV_IO_AGAIN;
    socketWhy(kiv_last_error(), why, why_size);
    return KIV_IO_FAILED;
}

static void socketClose(void *io) {
    kiv_socket_t *s = (kiv_socket_t *)io;
    kiv_shutdown_both(*s);
    kiv_close(*s);
    *s = KIV_INVALID_SOCKET;
}

static const kiv_transport socket_transport = {socketConnected, socketRecv, socketSend, socketClose};

/* ---- private state ---------------------------------------------------------------- */

typedef int (*kiv_step)(kiv_listing *);

typedef struct kiv_internal {
    kiv_socket_t s;
    /* The shared context the session came from (borrowed, see trustedContext). */
    WOLFSSL_CTX *sslctx;
    WOLFSSL *ssl;
    kiv_step update;
    size_t index;
    unsigned char buffer[KIV_MAX_MESSAGE];
    /* How bytes move: the socket above, or a test's transport. */
    const kiv_transport *io_ops;
    void *io;
    int open;
    /* Why the transport failed inside a TLS call, kept until the step reports it. */
    char io_why[KIV_REASON_SIZE];
    /* The contacted name, for SNI and the certificate name check ("" for IP literals). */
    char host[256];
    int host_too_long;
} kiv_internal;

/* One heap block: the public record, then the private state. */
typedef struct kiv_block {
    kiv_listing pub;
    kiv_internal priv;
} kiv_block;

static kiv_internal *internal(kiv_listing *l) { return &((kiv_block *)l)->priv; }

/* Records why the exchange failed and returns the failed status. */
static int fail(kiv_listing *l, const char *why) {
    snprintf(l->reason, sizeof l->reason, "%s", why);
    return KIV_FAILED;
}

static int updateFinishConnect(kiv_listing *l);
static int updateReadFirst(kiv_listing *l);
static int updateInitSSL(kiv_listing *l);
static int updateSendRequest(kiv_listing *l);
static int updateReadListing(kiv_listing *l);
static int updateReady(kiv_listing *l);
static int updateFailed(kiv_listing *l);

static void release_tls(kiv_internal *in, int send_close) {
    if (!in->ssl) return;
    if (send_close) wolfSSL_shutdown(in->ssl);
    wolfSSL_free(in->ssl);
    in->ssl = NULL;
    in->sslctx = NULL;
}

static void close_transport(kiv_internal *in) {
    if (!in->open) return;
    in->open = 0;
    in->io_ops->close(in->io);
}

static void shutdownListing(kiv_listing *l) {
    kiv_internal *in = internal(l);
    release_tls(in, in->open);
    close_transport(in);
}

/* TLS moves its records through the listing's transport too. */
static int tlsRecv(WOLFSSL *ssl, char *buf, int sz, void *ctx) {
    (void)ssl;
    kiv_internal *in = ctx;
    long got = in->io_ops->recv(in->io, buf, (size_t)sz, in->io_why, sizeof in->io_why);
    if (got > 0) return (int)got;
    if (got == 0) return WOLFSSL_CBIO_ERR_CONN_CLOSE;
    return got == KIV_IO_AGAIN ? WOLFSSL_CBIO_ERR_WANT_READ : WOLFSSL_CBIO_ERR_GENERAL;
}

static int tlsSend(WOLFSSL *ssl, char *buf, int sz, void *ctx) {
    (void)ssl;
    kiv_internal *in = ctx;
    long sent = in->io_ops->send(in->io, buf, (size_t)sz, in->io_why, sizeof in->io_why);
    if (sent >= 0) return (int)sent;
    return sent == KIV_IO_AGAIN ? WOLFSSL_CBIO_ERR_WANT_WRITE : WOLFSSL_CBIO_ERR_GENERAL;
}

/* 1 when a TLS call only has to be repeated later. */
static int tlsWouldBlock(int err) { return err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE; }

/* Fails the exchange after a TLS error, with the most useful reason for it. */
static int failTls(kiv_listing *l, int err, const char *during) {
    kiv_internal *in = internal(l);
    if (in->io_why[0]) return fail(l, in->io_why);
    switch (err) {
    case ASN_NO_SIGNER_E:
    case ASN_SELF_SIGNED_E: return fail(l, "certificate not trusted");
    case DOMAIN_NAME_MISMATCH: return fail(l, "certificate is for another name");
    case ASN_AFTER_DATE_E: return fail(l, "certificate has expired");
    case ASN_BEFORE_DATE_E: return fail(l, "certificate is not valid yet");
    case SOCKET_PEER_CLOSED_E: return fail(l, "server closed the connection");
    default: break;
    }
    char text[WOLFSSL_MAX_ERROR_SZ];
    wolfSSL_ERR_error_string_n((unsigned long)err, text, sizeof text);
    snprintf(l->reason, sizeof l->reason, "%s: %s", during, text);
    return KIV_FAILED;
}

/* 0 = message incomplete, 1 = complete, 2 = failed. */
static int readUpdate(kiv_listing *l) {
    kiv_internal *in = internal(l);
    if (!in->open) return fail(l, "server closed the connection");
    if (in->index >= KIV_MAX_MESSAGE) return fail(l, "answer too large");
    size_t room = KIV_MAX_MESSAGE - in->index;
    long got;
    if (in->ssl) {
        got = wolfSSL_read(in->ssl, in->buffer + in->index, (int)room);
        if (got < 0) {
            int err = wolfSSL_get_error(in->ssl, (int)got);
            return tlsWouldBlock(err) ? 0 : failTls(l, err, "TLS error");
        }
    } else {
        got = in->io_ops->recv(in->io, in->buffer + in->index, room, l->reason, sizeof l->reason);
        if (got == KIV_IO_AGAIN) return 0;
        if (got < 0) return KIV_FAILED;
    }
    if (got == 0) {
        /* The peer closed before the message was complete: the next step fails. */
        release_tls(in, 0);
        close_transport(in);
        return 0;
    }
    in->index += (size_t)got;
    long missing = kivMessageMissing(in->buffer, in->index);
    if (missing < 0) return fail(l, "answer too large");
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
            return tlsWouldBlock(err) ? 0 : failTls(l, err, "TLS error");
        }
    } else {
        sent = in->io_ops->send(in->io, in->buffer, in->index, l->reason, sizeof l->reason);
        if (sent == KIV_IO_AGAIN) return 0;
        if (sent < 0) return KIV_FAILED;
    }
    in->index -= (size_t)sent;
    if (in->index > 0) memmove(in->buffer, in->buffer + sent, in->index);
    return in->index == 0 ? 1 : 0;
}

/* ---- steps ------------------------------------------------------------------------ */

static int updateFinishConnect(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = in->io_ops->connected(in->io, l->reason, sizeof l->reason);
    if (r == KIV_IO_FAILED) return KIV_FAILED;
    if (r > 0) in->update = updateReadFirst;
    return 0;
}

static int start_tls(kiv_listing *l) {
    kiv_internal *in = internal(l);
    /* A name that cannot be checked must not pass as if it had been. */
    if (in->host_too_long) return fail(l, "host name too long to check");
    in->sslctx = trustedContext();
    if (!in->sslctx) return fail(l, "TLS set-up failed");
    in->ssl = wolfSSL_new(in->sslctx);
    if (!in->ssl) {
        in->sslctx = NULL;
        return fail(l, "TLS set-up failed");
    }
    if (in->host[0]) {
        wolfSSL_UseSNI(in->ssl, WOLFSSL_SNI_HOST_NAME, in->host, (unsigned short)strlen(in->host));
        wolfSSL_check_domain_name(in->ssl, in->host);
    }
    wolfSSL_SSLSetIORecv(in->ssl, tlsRecv);
    wolfSSL_SSLSetIOSend(in->ssl, tlsSend);
    wolfSSL_SetIOReadCtx(in->ssl, in);
    wolfSSL_SetIOWriteCtx(in->ssl, in);
    return 0;
}

static int updateReadFirst(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = readUpdate(l);
    if (r != 1) return r;
    int check = kivCheckFirst(in->buffer, in->index, l);
    if (check == 2) return fail(l, "malformed answer");
    if (check == 1) {
        snprintf(l->reason, sizeof l->reason, "unsupported server version");
        return KIV_READY;
    }
    int use_tls = in->buffer[5] & 1;
    /* The request replaces the first message; anything read behind it is dropped. */
    in->index = kivBuildRequest(l, in->buffer);
    if (use_tls) {
        if (start_tls(l) != 0) return KIV_FAILED;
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
    return tlsWouldBlock(err) ? 0 : failTls(l, err, "TLS handshake failed");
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
    return kivDecodeListing(in->buffer, in->index, l) == 0 ? KIV_READY : fail(l, "malformed answer");
}

static int updateReady(kiv_listing *l) {
    (void)l;
    return 1;
}

static int updateFailed(kiv_listing *l) {
    (void)l;
    return 2;
}

/* ---- creation --------------------------------------------------------------------- */

static int is_ipv4_literal(const char *name) {
    struct in_addr addr;
    return inet_pton(AF_INET, name, &addr) == 1;
}

static int setNonBlock(kiv_socket_t s) { return kiv_set_nonblock(s); }

/* Resolves and starts connecting; on failure writes why and returns 0. */
static int setupSocket(kiv_internal *in, const char *name, const char *port, char *why, size_t why_size) {
    struct addrinfo hints, *result = NULL, *entry;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    int lookup = getaddrinfo(name, port, &hints, &result);
    if (lookup != 0) {
        snprintf(why, why_size, "%s", kiv_lookup_error_text(lookup));
        return 0;
    }
    for (entry = result; entry; entry = entry->ai_next) {
        if (entry->ai_family == hints.ai_family && entry->ai_socktype == hints.ai_socktype &&
            entry->ai_protocol == hints.ai_protocol)
            break;
    }
    int ok = 0;
    if (!entry) {
        snprintf(why, why_size, "no IPv4 address for this name");
    } else {
        kiv_socket_t s = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (s == KIV_INVALID_SOCKET) {
            socketWhy(kiv_last_error(), why, why_size);
        } else if (!setNonBlock(s)) {
            socketWhy(kiv_last_error(), why, why_size);
            kiv_close(s);
        } else if (connect(s, entry->ai_addr, (int)entry->ai_addrlen) == 0 || kiv_connect_pending()) {
            in->s = s;
            ok = 1;
        } else {
            socketWhy(kiv_last_error(), why, why_size);
            kiv_close(s);
        }
    }
    freeaddrinfo(result);
    return ok;
}

static void setHost(kiv_internal *in, const char *host) {
    in->host[0] = 0;
    in->host_too_long = 0;
    if (!host || !*host || is_ipv4_literal(host)) return;
    if (strlen(host) >= sizeof in->host)
        in->host_too_long = 1;
    else
        strcpy(in->host, host);
}

static kiv_block *newBlock(const kiv_transport *transport, void *io, const char *host) {
    kiv_block *block = malloc(sizeof *block);
    if (!block) return NULL;
    memset(&block->pub, 0, sizeof block->pub);
    kiv_internal *in = &block->priv;
    in->s = KIV_INVALID_SOCKET;
    in->sslctx = NULL;
    in->ssl = NULL;
    in->update = updateFinishConnect;
    in->index = 0;
    in->io_ops = transport;
    in->io = io;
    in->open = 0;
    in->io_why[0] = 0;
    setHost(in, host);
    return block;
}

/* ---- public interface ------------------------------------------------------------- */

kiv_listing *createKivListingWithReason(const char *name, const char *port, char *reason, size_t reason_size) {
    char ignored[KIV_REASON_SIZE];
    if (!reason || reason_size == 0) {
        reason = ignored;
        reason_size = sizeof ignored;
    }
    reason[0] = 0;
    if (!name || !port) {
        snprintf(reason, reason_size, "no host or port given");
        return NULL;
    }
    kiv_block *block = newBlock(&socket_transport, NULL, name);
    if (!block) {
        snprintf(reason, reason_size, "out of memory");
        return NULL;
    }
    block->priv.io = &block->priv.s;
    setupWsaSsl(1);
    if (!setupSocket(&block->priv, name, port, reason, reason_size)) {
        setupWsaSsl(0);
        free(block);
        return NULL;
    }
    block->priv.open = 1;
    return &block->pub;
}

kiv_listing *createKivListing(const char *name, const char *port) {
    return createKivListingWithReason(name, port, NULL, 0);
}

kiv_listing *kivCreateListingOver(const kiv_transport *transport, void *io, const char *host) {
    if (!transport) return NULL;
    kiv_block *block = newBlock(transport, io, host);
    if (!block) return NULL;
    setupWsaSsl(1);
    block->priv.open = 1;
    return &block->pub;
}

int updateKivListing(kiv_listing *l) {
    if (!l) return 2;
    kiv_internal *in = internal(l);
    int status = in->update(l);
    if (status != 0) {
        shutdownListing(l);
        in->update = status == 1 ? updateReady : updateFailed;
    }
    return status;
}

void freeKivListing(kiv_listing *l) {
    if (!l) return;
    shutdownListing(l);
    setupWsaSsl(0);
    free(l);
}
