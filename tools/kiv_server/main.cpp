// kiv_server: a Kiv listing server for operators, the demo and the tests. It answers
// every client with the configured listing, plain or over TLS 1.2.
#include "server_net.hpp"

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/ecc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kivlist.h"
#include "options.hpp"

namespace {

std::mutex g_log_mutex;

template <typename... Args>
void log_line(const char* format, Args... args) {
    std::lock_guard lock(g_log_mutex);
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::printf("[%s] ", stamp);
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

// Byte transport of one connection, plain or TLS.
struct Connection {
    ServerSocket fd;
    WOLFSSL* ssl = nullptr;

    // Sends in writes of at most chunk bytes (0: as large as they come); over TLS each is a record.
    bool send_all(const std::vector<unsigned char>& bytes, std::size_t chunk = 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            std::size_t piece = bytes.size() - sent;
            if (chunk > 0 && piece > chunk) piece = chunk;
            long n = ssl ? wolfSSL_write(ssl, bytes.data() + sent, static_cast<int>(piece))
                         : server_net::send_some(fd, bytes.data() + sent, piece);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool recv_exact(unsigned char* out, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            long n = ssl ? wolfSSL_read(ssl, out + got, static_cast<int>(size - got))
                         : server_net::recv_some(fd, out + got, size - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

std::string peer_text(const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

// The connections being served, so that a stopping server can end them and wait for their
// threads instead of leaving them running while the process exits.
class ClientRegistry {
public:
    void add(ServerSocket fd) {
        std::lock_guard lock(m_mutex);
        m_fds.insert(fd);
    }
    // Called before the thread closes fd, so that shutdownAll never touches a reused number.
    void remove(ServerSocket fd) {
        std::lock_guard lock(m_mutex);
        m_fds.erase(fd);
        m_changed.notify_all();
    }
    void shutdownAll() {
        std::lock_guard lock(m_mutex);
        for (ServerSocket fd : m_fds) server_net::shutdown_both(fd);
    }
    bool waitUntilEmpty(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_fds.empty(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<ServerSocket> m_fds;
};

// What a client thread uses, shared so that each thread owns it for as long as it runs.
struct ServeShared {
    ServerOptions options;
    std::shared_ptr<WOLFSSL_CTX> tls;  // null for a plain server
    ClientRegistry clients;
};

void serve_connection(ServerSocket fd, const std::string& peer, const ServerOptions& options, WOLFSSL_CTX* ctx) {
    server_net::set_timeouts(fd, 5);
    Connection conn{fd};
    bool ok = conn.send_all(kiv::first_message(options.info, ctx != nullptr));
    if (ok && options.info.version <= 10) {
        log_line("%s: announced unsupported version %u, closing", peer.c_str(), options.info.version);
        return;
    }
    if (ok && ctx) {
        conn.ssl = wolfSSL_new(ctx);
        // wolfSSL takes a descriptor as an int, a Windows socket included.
        ok = conn.ssl && wolfSSL_set_fd(conn.ssl, static_cast<int>(fd)) == WOLFSSL_SUCCESS &&
             wolfSSL_accept(conn.ssl) == WOLFSSL_SUCCESS;
        if (!ok) log_line("%s: TLS handshake failed", peer.c_str());
    }
    std::vector<unsigned char> request;
    if (ok) {
        unsigned char head[4];
        ok = conn.recv_exact(head, 4);
        std::uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
        if (ok && (size < 5 || size > 64)) {
            log_line("%s: rejected request with size %u", peer.c_str(), size);
            ok = false;
        } else if (ok) {
            request.assign(head, head + 4);
            request.resize(size);
            ok = conn.recv_exact(request.data() + 4, size - 4);
        }
        if (!ok && request.empty()) log_line("%s: no request received", peer.c_str());
    }
    if (ok) {
        std::string problem = kiv::check_request(options.info, request);
        if (!problem.empty()) {
            log_line("%s: rejected request: %s", peer.c_str(), problem.c_str());
            ok = false;
        }
    }
    if (ok && options.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
    if (ok) {
        if (options.chunk > 0) {
            // Every piece leaves at once rather than waiting for the previous one's acknowledgement.
            server_net::set_no_delay(fd);
        }
        ok = conn.send_all(kiv::listing_message(options.info), options.chunk);
        log_line("%s: listing %s%s", peer.c_str(), ok ? "sent" : "could not be sent", ctx ? " (TLS)" : "");
    }
    if (conn.ssl) {
        wolfSSL_shutdown(conn.ssl);
        wolfSSL_free(conn.ssl);
    }
}

void serve_client(ServerSocket fd, sockaddr_in peer_addr, std::shared_ptr<ServeShared> shared) {
    serve_connection(fd, peer_text(peer_addr), shared->options, shared->tls.get());
    shared->clients.remove(fd);
    server_net::shutdown_both(fd);
    server_net::close_socket(fd);
#ifdef FP_ECC
    // wolfSSL keeps an ECC point cache per thread; this thread ends now.
    if (shared->tls) wc_ecc_fp_free();
#endif
}

// Accept failures that are not about one connection (out of descriptors or memory) come
// straight back: wait before trying again, longer each time, and log once per burst.
class AcceptBackoff {
public:
    void failed(int error) {
        if (m_failures++ == 0)
            log_line("accept failed: %s; trying again with growing pauses", server_net::error_text(error).c_str());
        m_pause = std::clamp(m_pause * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
        std::this_thread::sleep_for(m_pause);
    }
    void succeeded() {
        if (m_failures > 0) log_line("accepting again after %u failed attempts", m_failures);
        m_failures = 0;
        m_pause = std::chrono::milliseconds(0);
    }

private:
    unsigned m_failures = 0;
    std::chrono::milliseconds m_pause{0};
};

// Waits up to a quarter second for a connection, so a stop request is seen promptly.
bool wait_for_connection(ServerSocket listener) { return server_net::wait_readable(listener, 250); }

WOLFSSL_CTX* make_tls_context(const ServerOptions& options, std::string& error) {
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfTLSv1_2_server_method());
    if (!ctx) {
        error = "cannot create a TLS context";
        return nullptr;
    }
    if (wolfSSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != WOLFSSL_SUCCESS) {
        error = "cannot load the certificate '" + options.cert_file + "' (PEM expected)";
    } else if (wolfSSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), WOLFSSL_FILETYPE_PEM) !=
               WOLFSSL_SUCCESS) {
        error = "cannot load the private key '" + options.key_file + "' (PEM expected)";
    } else {
        return ctx;
    }
    wolfSSL_CTX_free(ctx);
    return nullptr;
}

std::atomic<bool> g_stop{false};
void request_stop() { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    auto options = parse_options(argc, argv, error, help);
    if (!options) {
        if (help) {
            std::fputs(usage_text(), stdout);
            return 0;
        }
        std::fprintf(stderr, "kiv_server: %s\n%s", error.c_str(), usage_text());
        return 2;
    }
    if (!server_net::start(request_stop, error)) {
        std::fprintf(stderr, "kiv_server: %s\n", error.c_str());
        return 1;
    }

    wolfSSL_Init();
    auto shared = std::make_shared<ServeShared>();
    shared->options = *options;
    if (options->tls()) {
        WOLFSSL_CTX* ctx = make_tls_context(*options, error);
        if (!ctx) {
            std::fprintf(stderr, "kiv_server: %s\n", error.c_str());
            return 2;
        }
        shared->tls.reset(ctx, wolfSSL_CTX_free);
    }
    const bool tls = shared->tls != nullptr;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(options->port));
    if (inet_pton(AF_INET, options->bind.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "kiv_server: --bind needs an IPv4 address, not '%s'\n", options->bind.c_str());
        return 2;
    }
    const ServerSocket listener = server_net::listen_on(addr, error);
    if (listener == kNoServerSocket) {
        std::fprintf(stderr, "kiv_server: cannot listen on %s:%d: %s\n", options->bind.c_str(), options->port,
                     error.c_str());
        return 1;
    }
    log_line("listening on %s:%u%s as \"%s\"", options->bind.c_str(), server_net::local_port(listener),
             tls ? " (TLS)" : "", options->info.name.c_str());

    AcceptBackoff backoff;
    while (!g_stop) {
        if (!wait_for_connection(listener)) continue;
        sockaddr_in peer{};
        int failure = 0;
        const ServerSocket fd = server_net::accept_client(listener, peer, failure);
        if (fd == kNoServerSocket) {
            if (!server_net::is_transient_accept_error(failure)) backoff.failed(failure);
            continue;
        }
        backoff.succeeded();
        shared->clients.add(fd);
        try {
            std::thread(serve_client, fd, peer, shared).detach();
        } catch (const std::system_error& e) {
            // No thread to be had: this client goes unserved, the server carries on.
            log_line("%s: cannot serve: %s", peer_text(peer).c_str(), e.what());
            shared->clients.remove(fd);
            server_net::close_socket(fd);
        }
    }
    log_line("stopping");
    server_net::close_socket(listener);
    // End the connections still being served and give their threads a moment to finish.
    shared->clients.shutdownAll();
    shared->clients.waitUntilEmpty(std::chrono::seconds(2));
    return 0;
}
