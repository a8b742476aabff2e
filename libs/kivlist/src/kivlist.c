/* kivlist: a non-blocking client for one Kiv listing exchange.
 *
 * The exchange: connect, read the server's first message, switch to TLS 1.2 when it
 * asks, send the request, read the listing. Each step is one function installed in
 * `update`; updateKivListing() runs steps until one has to wait for the network. The message checks are pure functions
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

/* wolfSSL's reference count is not guarded in the library: every Init and Cleanup of
 * ours goes through kiv_lock (setupWsaSsl's under it already). */
static int lockedSslInit(void) {
    kiv_lock();
    int ok = wolfSSL_Init() == WOLFSSL_SUCCESS;
    kiv_unlock();
    return ok;
}

static void lockedSslCleanup(void) {
    kiv_lock();
    wolfSSL_Cleanup();
    kiv_unlock();
}

static void releaseSharedTls(void) {
    kiv_lock();
    WOLFSSL_CTX *ctx = shared_tls;
    shared_tls = NULL;
    kiv_unlock();
    if (!ctx) return;
    wolfSSL_CTX_free(ctx);
    lockedSslCleanup();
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

static int roots_expected;       /* a loader was announced and has not finished; kiv_lock */
static void (*roots_hook)(void); /* tests; kiv_lock */

void kivSetTrustedRootsHook(void (*hook)(void)) {
    kiv_lock();
    roots_hook = hook;
    kiv_unlock();
}

/* The shared context, made on first use; NULL if it cannot be made (tried again next
 * time). Made outside the lock, so an exchange never waits on another's loading. */
static WOLFSSL_CTX *trustedContext(void) {
    static int exit_hook;
    kiv_lock();
    WOLFSSL_CTX *ctx = shared_tls;
    void (*hook)(void) = roots_hook;
    kiv_unlock();
    if (ctx) return ctx;
    if (hook) hook();
    if (!lockedSslInit()) return NULL;
    WOLFSSL_CTX *made = makeTrustedContext();
    if (!made) {
        lockedSslCleanup();
        return NULL;
    }
    kiv_lock();
    if (!shared_tls) {
        shared_tls = made;
        made = NULL;
        if (!exit_hook) {
            exit_hook = 1;
            atexit(releaseSharedTls);
        }
    }
    ctx = shared_tls;
    kiv_unlock();
    if (made) { /* another thread was quicker */
        wolfSSL_CTX_free(made);
        lockedSslCleanup();
    }
    return ctx;
}

void kivExpectTrustedRoots(void) {
    kiv_lock();
    if (!shared_tls) roots_expected = 1;
    kiv_unlock();
}

void kivLoadTrustedRoots(void) {
    trustedContext();
    kiv_lock();
    roots_expected = 0;
    kiv_unlock();
}

/* True while an announced loader is still reading the roots. */
static int rootsAwaited(void) {
    kiv_lock();
    int awaited = roots_expected && !shared_tls;
    kiv_unlock();
    return awaited;
}

/* ---- socket transport ------------------------------------------------------------- */

static void socketWhy(int code, char *why, size_t why_size) {
    const char *text = kiv_error_text(code);
    if (text)
        snprintf(why, why_size, "%s", text);
    else
        snprintf(why, why_size, "network error %d", code);
}

/* Tests: poll as the systems whose poll never reports a failed connect (see
 * KIV_POLL_MISSES_CONNECT_ERRORS), wherever the library runs. */
static volatile int poll_hides_connect_errors = 0;

void kivHideConnectErrorsFromPoll(int hide) { poll_hides_connect_errors = hide != 0; }

static int pollMissesConnectErrors(void) { return KIV_POLL_MISSES_CONNECT_ERRORS || poll_hides_connect_errors; }

/* What the poll reported for a connecting socket, as such a poll would report it. */
static int connectEvents(int revents) {
    return poll_hides_connect_errors && (revents & KIV_POLL_FAILED_BITS) ? 0 : revents;
}

static int socketConnected(void *io, char *why, size_t why_size) {
    kiv_socket_t s = *(kiv_socket_t *)io;
    /* The poll reports a finished attempt, failed ones included (error, hang-up), where it
     * can; the pending error is read whatever it said, so a refusal is known at once where
     * the poll stays silent about it. */
    int revents = kiv_poll_writable(s);
    if (revents > 0) revents = connectEvents(revents);
    int code = kiv_pending_error(s);
    if (code != 0) {
        socketWhy(code, why, why_size);
        return KIV_IO_FAILED;
    }
    return revents > 0 ? 1 : 0;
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
    /* Grows with the message up to KIV_MAX_MESSAGE: most answers are a few KB, and many
     * exchanges may be in flight at once. */
    unsigned char *buffer;
    size_t capacity;
    /* KIV_WANT_READ or KIV_WANT_WRITE: what the step in progress last waited for. */
    int wants;
    /* When the request started out and when the listing was complete (kiv_now_us). */
    long long request_at, answered_at;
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
static int fail(kiv_listing *l, int code, const char *why) {
    snprintf(l->reason, sizeof l->reason, "%s", why);
    l->error = code;
    return KIV_FAILED;
}

/* The code of a transport failure whose reason is already written. */
static int failTransport(kiv_listing *l) {
    l->error = strcmp(l->reason, "too many open files") == 0 || strcmp(l->reason, "too many open connections") == 0 ||
                       strcmp(l->reason, "out of memory") == 0
                   ? KIV_E_MEMORY
                   : KIV_E_NETWORK;
    return KIV_FAILED;
}

/* Makes room for `need` bytes in the receive buffer; 0 when out of memory. */
static int ensureCapacity(kiv_internal *in, size_t need) {
    if (need <= in->capacity) return 1;
    size_t grown = in->capacity * 2;
    if (grown < need) grown = need;
    if (grown > KIV_MAX_MESSAGE) grown = KIV_MAX_MESSAGE;
    if (grown < need) return 0;
    unsigned char *bigger = realloc(in->buffer, grown);
    if (!bigger) return 0;
    in->buffer = bigger;
    in->capacity = grown;
    return 1;
}

static int updateFinishConnect(kiv_listing *l);
static int updateReadFirst(kiv_listing *l);
static int updateAwaitRoots(kiv_listing *l);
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
    if (in->io_why[0]) {
        snprintf(l->reason, sizeof l->reason, "%s", in->io_why);
        return failTransport(l);
    }
    switch (err) {
    case ASN_NO_SIGNER_E:
    case ASN_SELF_SIGNED_E: return fail(l, KIV_E_CERTIFICATE, "certificate not trusted");
    case DOMAIN_NAME_MISMATCH: return fail(l, KIV_E_CERTIFICATE, "certificate is for another name");
    case ASN_AFTER_DATE_E: return fail(l, KIV_E_CERTIFICATE, "certificate has expired");
    case ASN_BEFORE_DATE_E: return fail(l, KIV_E_CERTIFICATE, "certificate is not valid yet");
    case SOCKET_PEER_CLOSED_E: return fail(l, KIV_E_CLOSED, "server closed the connection");
    default: break;
    }
    char text[WOLFSSL_MAX_ERROR_SZ];
    wolfSSL_ERR_error_string_n((unsigned long)err, text, sizeof text);
    snprintf(l->reason, sizeof l->reason, "%s: %s", during, text);
    l->error = KIV_E_TLS;
    return KIV_FAILED;
}

/* What a TLS call that would block waits for. */
static int tlsWants(int err) { return err == WOLFSSL_ERROR_WANT_WRITE ? KIV_WANT_WRITE : KIV_WANT_READ; }

/* Reads until the message is complete or nothing more is available now: every byte the
 * socket holds and every TLS record wolfSSL can already decrypt. Bytes that came with the
 * last read behind the message's end are dropped with the buffer's reuse. 0 = message
 * incomplete, 1 = complete, 2 = failed. */
static int readUpdate(kiv_listing *l) {
    kiv_internal *in = internal(l);
    for (;;) {
        if (!in->open) return fail(l, KIV_E_CLOSED, "server closed the connection");
        long missing = kivMessageMissing(in->buffer, in->index);
        if (missing < 0) return fail(l, KIV_E_TOO_LARGE, "answer too large");
        if (missing == 0) return 1;
        if (!ensureCapacity(in, in->index + (size_t)missing)) return fail(l, KIV_E_MEMORY, "out of memory");
        size_t room = in->capacity - in->index;
        long got;
        if (in->ssl) {
            got = wolfSSL_read(in->ssl, in->buffer + in->index, (int)room);
            if (got < 0) {
                int err = wolfSSL_get_error(in->ssl, (int)got);
                if (!tlsWouldBlock(err)) return failTls(l, err, "TLS error");
                in->wants = tlsWants(err);
                return 0;
            }
        } else {
            got = in->io_ops->recv(in->io, in->buffer + in->index, room, l->reason, sizeof l->reason);
            if (got == KIV_IO_AGAIN) {
                in->wants = KIV_WANT_READ;
                return 0;
            }
            if (got < 0) return failTransport(l);
        }
        if (got == 0) {
            /* The peer closed before the message was complete. */
            release_tls(in, 0);
            close_transport(in);
            return fail(l, KIV_E_CLOSED, "server closed the connection");
        }
        in->index += (size_t)got;
    }
}

/* Sends until everything is out or the socket is full. 0 = bytes remain, 1 = all sent,
 * 2 = failed. */
static int writeUpdate(kiv_listing *l) {
    kiv_internal *in = internal(l);
    while (in->index > 0) {
        long sent;
        if (in->ssl) {
            sent = wolfSSL_write(in->ssl, in->buffer, (int)in->index);
            if (sent <= 0) {
                int err = wolfSSL_get_error(in->ssl, (int)sent);
                if (!tlsWouldBlock(err)) return failTls(l, err, "TLS error");
                in->wants = tlsWants(err);
                return 0;
            }
        } else {
            sent = in->io_ops->send(in->io, in->buffer, in->index, l->reason, sizeof l->reason);
            if (sent == KIV_IO_AGAIN || sent == 0) {
                in->wants = KIV_WANT_WRITE;
                return 0;
            }
            if (sent < 0) return failTransport(l);
        }
        in->index -= (size_t)sent;
        if (in->index > 0) memmove(in->buffer, in->buffer + sent, in->index);
    }
    return 1;
}

/* ---- steps ------------------------------------------------------------------------ */

static int updateFinishConnect(kiv_listing *l) {
    kiv_internal *in = internal(l);
    int r = in->io_ops->connected(in->io, l->reason, sizeof l->reason);
    if (r == KIV_IO_FAILED) return failTransport(l);
    if (r > 0)
        in->update = updateReadFirst;
    else
        in->wants = KIV_WANT_WRITE;
    return 0;
}

static int start_tls(kiv_listing *l) {
    kiv_internal *in = internal(l);
    /* A name that cannot be checked must not pass as if it had been. */
    if (in->host_too_long) return fail(l, KIV_E_CERTIFICATE, "host name too long to check");
    in->sslctx = trustedContext();
    if (!in->sslctx) return fail(l, KIV_E_TLS, "TLS set-up failed");
    in->ssl = wolfSSL_new(in->sslctx);
    if (!in->ssl) {
        in->sslctx = NULL;
        return fail(l, KIV_E_TLS, "TLS set-up failed");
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
    if (check == 2) return fail(l, KIV_E_MALFORMED, "malformed answer");
    if (check == 1) {
        snprintf(l->reason, sizeof l->reason, "unsupported server version");
        return KIV_READY;
    }
    int use_tls = in->buffer[5] & 1;
    /* The request replaces the first message; anything read behind it is dropped. */
    in->index = kivBuildRequest(l, in->buffer);
    if (use_tls) {
        in->update = updateAwaitRoots;
    } else {
        in->update = updateSendRequest;
    }
    return 0;
}

/* TLS needs the trusted roots: while an announced loader reads them, wait for it. */
static int updateAwaitRoots(kiv_listing *l) {
    kiv_internal *in = internal(l);
    if (rootsAwaited()) return 0;
    if (start_tls(l) != 0) return KIV_FAILED;
    in->update = updateInitSSL;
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
    if (!tlsWouldBlock(err)) return failTls(l, err, "TLS handshake failed");
    in->wants = tlsWants(err);
    return 0;
}

static int updateSendRequest(kiv_listing *l) {
    kiv_internal *in = internal(l);
    if (!in->request_at) in->request_at = kiv_now_us();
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
    if (kivDecodeListing(in->buffer, in->index, l) != 0) return fail(l, KIV_E_MALFORMED, "malformed answer");
    in->answered_at = kiv_now_us();
    return KIV_READY;
}

static int updateReady(kiv_listing *l) {
    (void)l;
    return 1;
}

static int updateFailed(kiv_listing *l) {
    (void)l;
    return 2;
}

/* ---- addresses ------------------------------------------------------------------- */

/* One reading of ports and addresses for the library and everything built on it: the text
 * the player sees is the server reached, never what a resolver makes of it in its own way
 * (octal or hexadecimal numbers, short forms, ports wrapped into 16 bits). Pure text
 * rules, no socket call, so every platform reads the same. */

static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* A decimal number of n characters without sign or leading zeros, at most max; -1 when not. */
static long strict_decimal(const char *text, size_t n, long max) {
    if (n == 0 || n > 5 || (n > 1 && text[0] == '0')) return -1;
    long value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!is_digit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value <= max ? value : -1;
}

int kivParsePort(const char *port) {
    if (!port) return 0;
    long value = strict_decimal(port, strlen(port), 65535);
    return value >= 1 ? (int)value : 0;
}

/* Dotted decimal in text[0, n). */
static int parse_ipv4_span(const char *text, size_t n, unsigned char *out) {
    unsigned char bytes[4];
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = at;
        while (end < n && text[end] != '.') ++end;
        if ((part < 3) != (end < n)) return 0; /* three dots exactly */
        long value = strict_decimal(text + at, end - at, 255);
        if (value < 0) return 0;
        bytes[part] = (unsigned char)value;
        at = end + 1;
    }
    if (out) memcpy(out, bytes, sizeof bytes);
    return 1;
}

int kivParseIPv4(const char *text, unsigned char *out) {
    return text ? parse_ipv4_span(text, strlen(text), out) : 0;
}

int kivParseIPv6(const char *text, unsigned char *out) {
    if (!text) return 0;
    size_t n = strlen(text);
    /* The bracketed form is how URLs and "host:port" texts write it. */
    if (n >= 2 && text[0] == '[' && text[n - 1] == ']') {
        ++text;
        n -= 2;
    }
    unsigned char bytes[16];
    int groups = 0;     /* 16-bit groups written */
    int gap = -1;       /* where "::" stands, in groups */
    size_t at = 0;
    if (n >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        at = 2;
    }
    while (at < n) {
        size_t end = at;
        while (end < n && hex_value(text[end]) >= 0) ++end;
        if (end < n && text[end] == '.') {
            /* A dotted decimal tail fills the last two groups. */
            if (groups > 6 || !parse_ipv4_span(text + at, n - at, bytes + 2 * groups)) return 0;
            groups += 2;
            at = n;
            break;
        }
        if (end == at || end - at > 4 || groups == 8) return 0;
        unsigned value = 0;
        for (size_t i = at; i < end; ++i) value = value * 16 + (unsigned)hex_value(text[i]);
        bytes[2 * groups] = (unsigned char)(value >> 8);
        bytes[2 * groups + 1] = (unsigned char)value;
        ++groups;
        at = end;
        if (at == n) break;
        if (text[at] != ':') return 0;
        if (at + 1 < n && text[at + 1] == ':') {
            if (gap >= 0) return 0; /* one "::" at most */
            gap = groups;
            at += 2;
        } else {
            ++at;
            if (at == n) return 0; /* a lone trailing ':' */
        }
    }
    if (gap < 0 ? groups != 8 : groups > 7) return 0;
    if (out) {
        /* The groups after "::" go to the end; the zeros it stands for fill the middle. */
        int tail = groups - (gap < 0 ? groups : gap);
        int head = groups - tail;
        memset(out, 0, 16);
        memcpy(out, bytes, (size_t)(2 * head));
        memcpy(out + 16 - 2 * tail, bytes + 2 * head, (size_t)(2 * tail));
    }
    return 1;
}

/* A label the C library's inet_aton reads as a number: decimal, octal (leading 0) or
 * hexadecimal (0x). */
static int is_numeric_label(const char *label, size_t n) {
    if (n == 0) return 0;
    size_t i = 0;
    if (n >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (i = 2; i < n; ++i)
            if (hex_value(label[i]) < 0) return 0;
        return 1;
    }
    for (; i < n; ++i)
        if (!is_digit(label[i])) return 0;
    return 1;
}

int kivIsHostName(const char *name) {
    if (!name) return 0;
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '.') --n; /* the root's dot */
    if (n == 0 || n > 253) return 0;
    int all_numeric = 1;
    size_t at = 0;
    while (at <= n) {
        size_t end = at;
        while (end < n && name[end] != '.') ++end;
        size_t len = end - at;
        if (len == 0 || len > 63 || name[at] == '-' || name[end - 1] == '-') return 0;
        for (size_t i = at; i < end; ++i)
            if (!is_letter(name[i]) && !is_digit(name[i]) && name[i] != '-') return 0;
        if (!is_numeric_label(name + at, len)) all_numeric = 0;
        at = end + 1;
    }
    /* Every label a number: a resolver would read it as an address in its own way. */
    return !all_numeric;
}

/* Made only of numbers and dots, as a resolver would read an address in its own way
 * ("0177.0.0.1", "1.2.3", "0x7f.1", "2130706433", "1..2"). */
static int looks_numeric(const char *name) {
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '.') --n;
    int numbers = 0;
    size_t at = 0;
    while (at <= n) {
        size_t end = at;
        while (end < n && name[end] != '.') ++end;
        if (end > at) {
            if (!is_numeric_label(name + at, end - at)) return 0;
            ++numbers;
        }
        at = end + 1;
    }
    return numbers > 0;
}

int kivNameKind(const char *name) {
    if (!name || !*name) return KIV_NAME_INVALID;
    if (kivParseIPv4(name, NULL)) return KIV_NAME_IPV4;
    if (kivParseIPv6(name, NULL)) return KIV_NAME_IPV6;
    if (kivIsHostName(name)) return KIV_NAME_HOST;
    return looks_numeric(name) ? KIV_NAME_BAD_IPV4 : KIV_NAME_INVALID;
}

/* ---- creation --------------------------------------------------------------------- */

static int setNonBlock(kiv_socket_t s) { return kiv_set_nonblock(s); }

static void setWhy(char *why, size_t why_size, int *error, int code, const char *text) {
    snprintf(why, why_size, "%s", text);
    if (error) *error = code;
}

static int socketErrorCode(int code) {
#ifdef _WIN32
    if (code == WSAEMFILE || code == WSAENOBUFS) return KIV_E_MEMORY;
#else
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) return KIV_E_MEMORY;
#endif
    return KIV_E_NETWORK;
}

static int lookupErrorCode(int code) { return code == EAI_MEMORY ? KIV_E_MEMORY : KIV_E_LOOKUP; }

int kivResolveIPv4(const char *name, char *address, char *reason, size_t reason_size, int *error) {
    char ignored[KIV_REASON_SIZE];
    if (!reason || reason_size == 0) {
        reason = ignored;
        reason_size = sizeof ignored;
    }
    reason[0] = 0;
    if (error) *error = KIV_E_NONE;
    if (!name || !*name || !address) {
        setWhy(reason, reason_size, error, KIV_E_ARGUMENT, "no host or port given");
        return 0;
    }
    switch (kivNameKind(name)) {
    case KIV_NAME_HOST:
        break;
    case KIV_NAME_IPV4:
        /* Dotted decimal without leading zeros is already the address's one spelling. */
        snprintf(address, 16, "%s", name);
        return 1;
    case KIV_NAME_IPV6:
        setWhy(reason, reason_size, error, KIV_E_UNSUPPORTED_ADDRESS, KIV_IPV6_REASON);
        return 0;
    default:
        setWhy(reason, reason_size, error, KIV_E_INVALID_ADDRESS, "invalid address");
        return 0;
    }
    struct addrinfo hints, *result = NULL, *entry;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    /* Sockets only (Windows counts its own start-ups): a lookup abandoned in a resolver
     * thread at exit must hold nothing of the library's process-wide state. */
    int net = kiv_net_startup();
    int lookup = getaddrinfo(name, NULL, &hints, &result);
    int ok = 0;
    if (lookup != 0) {
        setWhy(reason, reason_size, error, lookupErrorCode(lookup), kiv_lookup_error_text(lookup));
    } else {
        for (entry = result; entry; entry = entry->ai_next)
            if (entry->ai_family == AF_INET && entry->ai_addr) break;
        if (!entry) {
            setWhy(reason, reason_size, error, KIV_E_LOOKUP, "no IPv4 address for this name");
        } else {
            const struct sockaddr_in *in4 = (const struct sockaddr_in *)entry->ai_addr;
            ok = inet_ntop(AF_INET, &in4->sin_addr, address, 16) != NULL;
            if (!ok) setWhy(reason, reason_size, error, KIV_E_LOOKUP, "name lookup failed");
        }
        freeaddrinfo(result);
    }
    if (net) kiv_net_cleanup();
    return ok;
}

/* Starts connecting to a dotted-decimal address; on failure writes why and returns 0. */
static int connectTo(kiv_internal *in, const char *address, int port, char *why, size_t why_size, int *error) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    if (!kivParseIPv4(address, (unsigned char *)&addr.sin_addr)) {
        if (kivParseIPv6(address, NULL))
            setWhy(why, why_size, error, KIV_E_UNSUPPORTED_ADDRESS, KIV_IPV6_REASON);
        else
            setWhy(why, why_size, error, KIV_E_INVALID_ADDRESS, "invalid address");
        return 0;
    }
    kiv_socket_t s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int code = 0;
    if (s == KIV_INVALID_SOCKET) {
        code = kiv_last_error();
    } else if (!setNonBlock(s)) {
        code = kiv_last_error();
        kiv_close(s);
    } else if (connect(s, (const struct sockaddr *)&addr, (int)sizeof addr) == 0 || kiv_connect_pending()) {
        in->s = s;
        return 1;
    } else {
        code = kiv_last_error();
        kiv_close(s);
    }
    socketWhy(code, why, why_size);
    if (error) *error = socketErrorCode(code);
    return 0;
}

static void setHost(kiv_internal *in, const char *host) {
    in->host[0] = 0;
    in->host_too_long = 0;
    if (!host || !*host || kivParseIPv4(host, NULL)) return;
    if (strlen(host) >= sizeof in->host)
        in->host_too_long = 1;
    else
        strcpy(in->host, host);
}

/* The request (at most 51 bytes) and a small answer fit without growing. */
#define KIV_INITIAL_BUFFER 2048

static kiv_block *newBlock(const kiv_transport *transport, void *io, const char *host) {
    kiv_block *block = malloc(sizeof *block);
    if (!block) return NULL;
    memset(block, 0, sizeof *block);
    kiv_internal *in = &block->priv;
    in->buffer = malloc(KIV_INITIAL_BUFFER);
    if (!in->buffer) {
        free(block);
        return NULL;
    }
    in->capacity = KIV_INITIAL_BUFFER;
    in->s = KIV_INVALID_SOCKET;
    in->sslctx = NULL;
    in->ssl = NULL;
    in->update = updateFinishConnect;
    in->wants = KIV_WANT_WRITE;
    in->io_ops = transport;
    in->io = io;
    setHost(in, host);
    return block;
}

static void freeBlock(kiv_block *block) {
    free(block->priv.buffer);
    free(block);
}

/* ---- public interface ------------------------------------------------------------- */

kiv_listing *createKivListingAt(const char *host, const char *address, const char *port, char *reason,
                                size_t reason_size, int *error) {
    char ignored[KIV_REASON_SIZE];
    if (!reason || reason_size == 0) {
        reason = ignored;
        reason_size = sizeof ignored;
    }
    reason[0] = 0;
    if (error) *error = KIV_E_NONE;
    if (!address || !port) {
        setWhy(reason, reason_size, error, KIV_E_ARGUMENT, "no host or port given");
        return NULL;
    }
    int number = kivParsePort(port);
    if (!number) {
        setWhy(reason, reason_size, error, KIV_E_INVALID_PORT, "invalid port");
        return NULL;
    }
    kiv_block *block = newBlock(&socket_transport, NULL, host);
    if (!block) {
        setWhy(reason, reason_size, error, KIV_E_MEMORY, "out of memory");
        return NULL;
    }
    block->priv.io = &block->priv.s;
    setupWsaSsl(1);
    if (!connectTo(&block->priv, address, number, reason, reason_size, error)) {
        setupWsaSsl(0);
        freeBlock(block);
        return NULL;
    }
    block->priv.open = 1;
    return &block->pub;
}

kiv_listing *createKivListingEx(const char *name, const char *port, char *reason, size_t reason_size, int *error) {
    char ignored[KIV_REASON_SIZE];
    if (!reason || reason_size == 0) {
        reason = ignored;
        reason_size = sizeof ignored;
    }
    reason[0] = 0;
    if (error) *error = KIV_E_NONE;
    if (!name || !port) {
        setWhy(reason, reason_size, error, KIV_E_ARGUMENT, "no host or port given");
        return NULL;
    }
    /* The port first: a lookup must not be spent on a listing that cannot start. */
    if (!kivParsePort(port)) {
        setWhy(reason, reason_size, error, KIV_E_INVALID_PORT, "invalid port");
        return NULL;
    }
    char address[16];
    if (!kivResolveIPv4(name, address, reason, reason_size, error)) return NULL;
    return createKivListingAt(name, address, port, reason, reason_size, error);
}

kiv_listing *createKivListingWithReason(const char *name, const char *port, char *reason, size_t reason_size) {
    return createKivListingEx(name, port, reason, reason_size, NULL);
}

kiv_listing *createKivListing(const char *name, const char *port) {
    return createKivListingEx(name, port, NULL, 0, NULL);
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
    /* Steps follow one another while the bytes they need are there; a step that has to
     * wait stays installed. Bounded, though every step either moves on or waits. */
    int status = 0;
    for (int round = 0; round < 16; ++round) {
        kiv_step before = in->update;
        status = in->update(l);
        if (status != 0 || in->update == before) break;
    }
    if (status != 0) {
        shutdownListing(l);
        in->update = status == 1 ? updateReady : updateFailed;
        in->wants = 0;
    }
    return status;
}

intptr_t kivListingSocket(const kiv_listing *l) {
    if (!l) return -1;
    const kiv_internal *in = &((const kiv_block *)l)->priv;
    if (!in->open || in->io_ops != &socket_transport || in->s == KIV_INVALID_SOCKET) return -1;
    return (intptr_t)in->s;
}

int kivListingWants(const kiv_listing *l) {
    if (!l) return 0;
    const kiv_internal *in = &((const kiv_block *)l)->priv;
    if (in->update == updateReady || in->update == updateFailed || in->update == updateAwaitRoots) return 0;
    return in->wants ? in->wants : KIV_WANT_READ;
}

/* How often a connecting socket's pending error is read where the poll may not report it. */
#define KIV_CONNECT_CHECK_MS 50

static int isConnecting(const kiv_listing *l) {
    return ((const kiv_block *)l)->priv.update == updateFinishConnect;
}

int kivWaitListings(kiv_listing *const *listings, size_t count, int timeout_ms, unsigned char *ready) {
    if (count > 0 && (!listings || !ready)) return -1;
    if (timeout_ms < 0) timeout_ms = 0;
    kiv_pollfd stack_fds[64];
    kiv_pollfd *fds = count <= 64 ? stack_fds : malloc(count * sizeof *fds);
    size_t *slot = malloc((count ? count : 1) * sizeof *slot);
    if (!fds || !slot) {
        if (fds != stack_fds) free(fds);
        free(slot);
        return -1;
    }
    size_t n = 0;
    int ready_now = 0;
    for (size_t i = 0; i < count; ++i) {
        ready[i] = 0;
        intptr_t fd = kivListingSocket(listings[i]);
        int wants = kivListingWants(listings[i]);
        if (fd < 0 || !wants) {
            /* Nothing to wait on: the caller updates it anyway. */
            ready[i] = 1;
            ++ready_now;
            continue;
        }
        memset(&fds[n], 0, sizeof fds[n]);
        fds[n].fd = (kiv_socket_t)fd;
        fds[n].events = (wants & KIV_WANT_WRITE) ? KIV_POLL_WRITE : KIV_POLL_READ;
        slot[n++] = i;
    }
    /* Where the poll may never report a failed connect, a connecting socket's pending
     * error is read at every update: the wait is kept short while one connects, and each
     * such listing is handed back to be updated. */
    int connecting = 0;
    if (pollMissesConnectErrors())
        for (size_t k = 0; k < n && !connecting; ++k) connecting = isConnecting(listings[slot[k]]);
    if (connecting && timeout_ms > KIV_CONNECT_CHECK_MS) timeout_ms = KIV_CONNECT_CHECK_MS;
    int r = kiv_poll(fds, n, timeout_ms);
    for (size_t k = 0; r >= 0 && k < n; ++k) {
        const int is_connecting = isConnecting(listings[slot[k]]);
        const int revents = is_connecting ? connectEvents(fds[k].revents) : fds[k].revents;
        if (revents || (connecting && is_connecting)) {
            ready[slot[k]] = 1;
            ++ready_now;
        }
    }
    if (fds != stack_fds) free(fds);
    free(slot);
    return r < 0 ? -1 : ready_now;
}

long long kivListingRoundTripUs(const kiv_listing *l) {
    if (!l) return -1;
    const kiv_internal *in = &((const kiv_block *)l)->priv;
    if (in->update != updateReady || !in->answered_at || !in->request_at) return -1;
    return in->answered_at - in->request_at;
}

void freeKivListing(kiv_listing *l) {
    if (!l) return;
    shutdownListing(l);
    setupWsaSsl(0);
    freeBlock((kiv_block *)l);
}
