// CPU cost of one listing exchange on loopback (the update called in a loop, no sleeps),
// plain and over TLS, and the bytes the client allocates per listing. The trusted roots
// are read once per process, on the first TLS exchange: that one is reported apart
// (first_listing_*), the counters per listing are the steady state. BM_BareTlsHandshake
// is the floor: the same server, a client context made once, first message read and a
// TLS 1.2 handshake driven the same way (non-blocking, no sleeps), nothing else.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "kiv_messages.hpp"
#include "kivlist.h"

// Counts what the benchmarking thread allocates, C allocations included.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
thread_local bool t_counting = false;
std::atomic<std::size_t> g_allocated{0};
std::atomic<std::size_t> g_allocations{0};
}  // namespace
extern "C" void* malloc(size_t n) {
    if (t_counting) g_allocated += n, ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    if (t_counting) g_allocated += n * m, ++g_allocations;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    if (t_counting) g_allocated += n, ++g_allocations;
    return __libc_realloc(p, n);
}

namespace {

// A loopback server answering every connection with the reference listing.
class Server {
public:
    explicit Server(bool tls) {
        info.name = "Bench";
        info.description = "A description of typical length for a game server listing.";
        info.icon.assign(16 * 1024, 0x42);
        if (tls) {
            ctx = wolfSSL_CTX_new(wolfTLSv1_2_server_method());
            wolfSSL_CTX_use_certificate_chain_file(ctx, CARVELL_TEST_DATA "/tls/server.pem");
            wolfSSL_CTX_use_PrivateKey_file(ctx, CARVELL_TEST_DATA "/tls/server.key", WOLFSSL_FILETYPE_PEM);
        }
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 64);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = std::to_string(ntohs(addr.sin_port));
        thread = std::thread([this] { serve(); });
    }
    ~Server() {
        stop = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        thread.join();
        if (ctx) wolfSSL_CTX_free(ctx);
    }
    std::string port;

private:
    void serve() {
        const auto first = kiv::first_message(info, ctx != nullptr);
        const auto listing = kiv::listing_message(info);
        const auto request_size = kiv::expected_request(info).size();
        while (!stop) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            send(c, first.data(), first.size(), MSG_NOSIGNAL);
            std::vector<unsigned char> request(request_size);
            WOLFSSL* ssl = nullptr;
            if (ctx) {
                ssl = wolfSSL_new(ctx);
                wolfSSL_set_fd(ssl, c);
                if (wolfSSL_accept(ssl) == WOLFSSL_SUCCESS && wolfSSL_read(ssl, request.data(), (int)request.size()) > 0)
                    wolfSSL_write(ssl, listing.data(), static_cast<int>(listing.size()));
                wolfSSL_shutdown(ssl);
                wolfSSL_free(ssl);
            } else if (recv(c, request.data(), request.size(), MSG_WAITALL) > 0) {
                send(c, listing.data(), listing.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    kiv::ServerInfo info;
    WOLFSSL_CTX* ctx = nullptr;
    int fd;
    std::atomic<bool> stop{false};
    std::thread thread;
};

int exchange(const std::string& port) {
    kiv_listing* l = createKivListing("127.0.0.1", port.c_str());
    int status = KIV_FAILED;
    while (l && (status = updateKivListing(l)) == KIV_IN_PROGRESS) {
    }
    freeKivListing(l);
    return status;
}

void run(benchmark::State& state, bool tls) {
    setenv("SSL_CERT_FILE", CARVELL_TEST_DATA "/tls/ca.pem", 1);
    Server server(tls);
    // The benchmark runs this function several times; the first exchange of the process
    // (which reads the trusted roots when it is a TLS one) is measured once and kept.
    static std::size_t first_allocations[2], first_bytes[2];
    std::size_t failures = 0;
    if (first_allocations[tls] == 0) {
        g_allocated = 0;
        g_allocations = 0;
        t_counting = true;
        failures += exchange(server.port) != KIV_READY;
        t_counting = false;
        first_allocations[tls] = g_allocations;
        first_bytes[tls] = g_allocated;
    }
    state.counters["first_listing_allocations"] = static_cast<double>(first_allocations[tls]);
    state.counters["first_listing_bytes"] = static_cast<double>(first_bytes[tls]);
    g_allocated = 0;
    g_allocations = 0;
    for (auto _ : state) {
        t_counting = true;
        failures += exchange(server.port) != KIV_READY;
        t_counting = false;
    }
    state.counters["bytes_allocated_per_listing"] =
        benchmark::Counter(static_cast<double>(g_allocated) / static_cast<double>(state.iterations()));
    state.counters["allocations_per_listing"] =
        benchmark::Counter(static_cast<double>(g_allocations) / static_cast<double>(state.iterations()));
    state.counters["failures"] = static_cast<double>(failures);
}

// Connects, reads the first message in clear and completes a TLS 1.2 handshake.
bool bare_handshake(WOLFSSL_CTX* ctx, const std::string& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    unsigned char head[4];
    ok = ok && recv(fd, head, 4, MSG_WAITALL) == 4;
    std::vector<unsigned char> rest(ok ? head[0] - 4u : 0u);
    ok = ok && recv(fd, rest.data(), rest.size(), MSG_WAITALL) == static_cast<long>(rest.size());
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    WOLFSSL* ssl = ok ? wolfSSL_new(ctx) : nullptr;
    if (ssl) {
        wolfSSL_set_fd(ssl, fd);
        int ret;
        while ((ret = wolfSSL_connect(ssl)) != WOLFSSL_SUCCESS) {
            int err = wolfSSL_get_error(ssl, ret);
            if (err != WOLFSSL_ERROR_WANT_READ && err != WOLFSSL_ERROR_WANT_WRITE) break;
        }
        ok = ret == WOLFSSL_SUCCESS;
        wolfSSL_shutdown(ssl);
        wolfSSL_free(ssl);
    }
    close(fd);
    return ok;
}

// state.range(0): 1 offers the listing client's key-exchange groups, 0 wolfSSL's defaults.
void BM_BareTlsHandshake(benchmark::State& state) {
    Server server(true);
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
    if (state.range(0) == 1) {
        for (int group : {WOLFSSL_ECC_X25519, WOLFSSL_ECC_SECP256R1, WOLFSSL_ECC_SECP384R1, WOLFSSL_ECC_SECP521R1})
            wolfSSL_CTX_UseSupportedCurve(ctx, static_cast<word16>(group));
    }
    wolfSSL_CTX_load_verify_locations(ctx, CARVELL_TEST_DATA "/tls/ca.pem", nullptr);
    std::size_t failures = 0;
    g_allocated = 0;
    g_allocations = 0;
    for (auto _ : state) {
        t_counting = true;
        failures += !bare_handshake(ctx, server.port);
        t_counting = false;
    }
    wolfSSL_CTX_free(ctx);
    state.counters["bytes_allocated_per_handshake"] =
        benchmark::Counter(static_cast<double>(g_allocated) / static_cast<double>(state.iterations()));
    state.counters["allocations_per_handshake"] =
        benchmark::Counter(static_cast<double>(g_allocations) / static_cast<double>(state.iterations()));
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_ExchangePlain(benchmark::State& state) { run(state, false); }
void BM_ExchangeTls(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ExchangePlain)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExchangeTls)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTlsHandshake)->Arg(1)->Arg(0)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
