/* The few socket calls kivlist needs, on Windows sockets and on POSIX sockets.
 * Everything platform-specific of the library lives in this header. */
#ifndef KIV_SOCKET_H
#define KIV_SOCKET_H

#include <stdlib.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

typedef SOCKET kiv_socket_t;
#define KIV_INVALID_SOCKET INVALID_SOCKET

static int kiv_net_startup(void) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        WSACleanup();
        return 0;
    }
    return 1;
}
static void kiv_net_cleanup(void) { WSACleanup(); }
static int kiv_set_nonblock(kiv_socket_t s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
static void kiv_close(kiv_socket_t s) { closesocket(s); }
static void kiv_shutdown_both(kiv_socket_t s) { shutdown(s, SD_BOTH); }
/* Result of a failed connect/send/recv: 1 when the call would only have blocked. */
static int kiv_would_block(void) { return WSAGetLastError() == WSAEWOULDBLOCK; }
static int kiv_connect_pending(void) { return WSAGetLastError() == WSAEWOULDBLOCK; }
/* What a poll without waiting reports for writing (revents), 0 when nothing, -1 on failure. */
static int kiv_poll_writable(kiv_socket_t s) {
    WSAPOLLFD fd;
    fd.fd = s;
    fd.events = POLLWRNORM;
    fd.revents = 0;
    int r = WSAPoll(&fd, 1, 0);
    return r > 0 ? fd.revents : r == 0 ? 0 : -1;
}
/* WSAPoll before Windows 10 version 2004 never reports a connect that failed (no error, no
 * hang-up), so a refusal would only show as a time-out: the pending error is asked for on
 * every turn instead. */
#define KIV_POLL_MISSES_CONNECT_ERRORS 1
#define KIV_POLL_FAILED_BITS (POLLERR | POLLHUP)
typedef WSAPOLLFD kiv_pollfd;
#define KIV_POLL_READ POLLRDNORM
#define KIV_POLL_WRITE POLLWRNORM
static int kiv_poll(kiv_pollfd *fds, size_t count, int timeout_ms) {
    if (count == 0) {
        Sleep((DWORD)timeout_ms);
        return 0;
    }
    int r = WSAPoll(fds, (ULONG)count, timeout_ms);
    return r == SOCKET_ERROR ? -1 : r;
}
static long kiv_send(kiv_socket_t s, const void *buf, size_t len) {
    int r = send(s, (const char *)buf, (int)len, 0);
    return r == SOCKET_ERROR ? -1 : r;
}
static long kiv_recv(kiv_socket_t s, void *buf, size_t len) {
    int r = recv(s, (char *)buf, (int)len, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

/* The error behind the last failed call, and the one a finished non-blocking connect left. */
static int kiv_last_error(void) { return WSAGetLastError(); }
static int kiv_pending_error(kiv_socket_t s) {
    int code = 0;
    int len = sizeof code;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&code, &len) != 0) return WSAGetLastError();
    return code;
}
/* A short text a player can read for a socket error code. */
static const char *kiv_error_text(int code) {
    switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset";
    case WSAECONNABORTED: return "connection aborted";
    case WSAESHUTDOWN: return "server closed the connection";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAEHOSTUNREACH: return "host unreachable";
    case WSAENETUNREACH: return "network unreachable";
    case WSAEMFILE: return "too many open connections";
    case WSAENOBUFS: return "out of memory";
    default: return NULL;
    }
}

/* The process-wide reference count is guarded so listings may be made on any thread. */
static SRWLOCK kiv_lock_object = SRWLOCK_INIT;

/* A monotonic clock in microseconds. */
static long long kiv_now_us(void) {
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return (long long)(now.QuadPart / freq.QuadPart) * 1000000LL + (long long)(now.QuadPart % freq.QuadPart) * 1000000LL / freq.QuadPart;
}
static void kiv_lock(void) { AcquireSRWLockExclusive(&kiv_lock_object); }
static void kiv_unlock(void) { ReleaseSRWLockExclusive(&kiv_lock_object); }

#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

typedef int kiv_socket_t;
#define KIV_INVALID_SOCKET (-1)

static int kiv_net_startup(void) { return 1; }
static void kiv_net_cleanup(void) {}
static int kiv_set_nonblock(kiv_socket_t s) {
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
static void kiv_close(kiv_socket_t s) { close(s); }
static void kiv_shutdown_both(kiv_socket_t s) { shutdown(s, SHUT_RDWR); }
static int kiv_would_block(void) { return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR; }
static int kiv_connect_pending(void) { return errno == EINPROGRESS || errno == EINTR; }
static int kiv_poll_writable(kiv_socket_t s) {
    struct pollfd fd;
    fd.fd = s;
    fd.events = POLLOUT;
    fd.revents = 0;
    int r = poll(&fd, 1, 0);
    return r > 0 ? fd.revents : r == 0 ? 0 : -1;
}
/* poll reports a failed connect here (error and hang-up). */
#define KIV_POLL_MISSES_CONNECT_ERRORS 0
#define KIV_POLL_FAILED_BITS (POLLERR | POLLHUP)
typedef struct pollfd kiv_pollfd;
#define KIV_POLL_READ POLLIN
#define KIV_POLL_WRITE POLLOUT
static int kiv_poll(kiv_pollfd *fds, size_t count, int timeout_ms) {
    int r = poll(fds, (nfds_t)count, timeout_ms);
    return (r < 0 && errno == EINTR) ? 0 : r;
}
static long kiv_send(kiv_socket_t s, const void *buf, size_t len) {
    /* A peer that went away must not kill the process with SIGPIPE. */
    return (long)send(s, buf, len, MSG_NOSIGNAL);
}
static long kiv_recv(kiv_socket_t s, void *buf, size_t len) { return (long)recv(s, buf, len, 0); }

static int kiv_last_error(void) { return errno; }
static int kiv_pending_error(kiv_socket_t s) {
    int code = 0;
    socklen_t len = sizeof code;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &len) != 0) return errno;
    return code;
}
static const char *kiv_error_text(int code) {
    switch (code) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case ECONNABORTED: return "connection aborted";
    case EPIPE: return "server closed the connection";
    case ETIMEDOUT: return "connection timed out";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOBUFS:
    case ENOMEM: return "out of memory";
    default: return NULL;
    }
}

static pthread_mutex_t kiv_lock_object = PTHREAD_MUTEX_INITIALIZER;

static long long kiv_now_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}
static void kiv_lock(void) { pthread_mutex_lock(&kiv_lock_object); }
static void kiv_unlock(void) { pthread_mutex_unlock(&kiv_lock_object); }
#endif

/* A short text for a failed name lookup (getaddrinfo's result). */
static const char *kiv_lookup_error_text(int code) {
    if (code == EAI_NONAME) return "name not found";
#if defined(EAI_NODATA) && EAI_NODATA != EAI_NONAME
    if (code == EAI_NODATA) return "name not found";
#endif
    if (code == EAI_AGAIN) return "name lookup failed, try again later";
    if (code == EAI_MEMORY) return "out of memory";
    return "name lookup failed";
}

/* Extra trusted roots: the file named by SSL_CERT_FILE, the usual convention that
 * wolfSSL does not follow by itself. */
static const char *kiv_extra_ca_file(void) {
    const char *file = getenv("SSL_CERT_FILE");
    return (file && *file) ? file : NULL;
}

#endif
