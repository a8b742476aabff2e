// Why a server is red, from real failures on 127.0.0.1: a closed port, a server that never
// speaks, a certificate no trusted root signed, and an answer that is not a listing. The
// poller runs for real; the window shows each record's reason in its status tooltip and
// in the information panel.
#include <atomic>
#include <map>
#include <thread>

#include "carvell/core/poller.hpp"
#include "ref_server.hpp"
#include "test_net.hpp"
#include "ui_harness.hpp"

namespace {

using namespace std::chrono_literals;
using ui_harness::drawn_text;
using ui_harness::without_spaces;

class FailureReasons : public ui_harness::UiTest {};

// Four records, each failing in its own way, are polled by the real poller on a second thread
// until all are Offline; the window is then drawn from the records it left behind.
TEST_F(FailureReasons, EveryFailureShowsItsReason) {
    testnet::startup();
    // Set before the poller starts, so that OpenSSL's default trust store is the test CA when the
    // first TLS connection is checked.
    testnet::set_env("SSL_CERT_FILE", CARVELL_TEST_DATA "/tls/ca.pem");
    // Nothing in the test accepts from this listener, so a client gets no answer and has to run
    // into its own time limit.
    testnet::Listener silent;
    testnet::Listener malformed;
    std::atomic<bool> stop_malformed{false};
    std::thread answer_badly([&] {
        while (!stop_malformed) {
            // The 100 ms limit brings the loop back to the stop flag even when nobody connects,
            // which keeps the later join short.
            const test_socket client = malformed.accept_one(100ms);
            if (client == kNoSocket) continue;
            // Read as a little-endian 32-bit number, the first four bytes are 0x7fffffff, or
            // 2147483647, with only three bytes after them.
            testnet::send_all(client, {0xff, 0xff, 0xff, 0x7f, 'n', 'o', 't'});
            close_socket(client);
        }
    });
    RefServer untrusted({"--tls-cert", CARVELL_TEST_DATA "/tls/untrusted.pem", "--tls-key",
                         CARVELL_TEST_DATA "/tls/untrusted.key"});
    ASSERT_TRUE(untrusted.running());
    add_record("Closed", "127.0.0.1", std::to_string(testnet::closed_port()));
    add_record("Silent", "127.0.0.1", silent.port_text());
    add_record("Untrusted", "127.0.0.1", untrusted.port());
    add_record("Malformed", "127.0.0.1", malformed.port_text());

    std::atomic<bool> exit{false};
    std::thread poller([&] { poll_servers(g_servers, g_servers_mutex, exit, PollTiming{300ms, 5ms, 10ms, 1000ms}); });
    // Takes no lock itself: the caller holds g_servers_mutex while the poller runs. An empty list
    // would count as all failed.
    const auto all_failed = [] {
        for (const Server& s : g_servers)
            if (s.status != Status::Offline) return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool failed = false;
    while (!failed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(g_servers_mutex);
        failed = all_failed();
    }
    // The flag is set before the wake-up, so a woken poller finds it. Both threads are joined
    // before the assertion below, which returns on failure and would otherwise destroy joinable
    // threads and terminate the program.
    exit = true;
    wake_poller();
    poller.join();
    stop_malformed = true;
    answer_badly.join();
    ASSERT_TRUE(failed) << "not every record went Offline";


    const std::map<std::string, std::string> expected = {{"Closed", "connection refused"},
                                                         {"Silent", "timed out"},
                                                         {"Untrusted", "certificate not trusted"},
                                                         {"Malformed", "answer too large"}};
    show_server_list();
    for (int i = 0; i < static_cast<int>(g_servers.size()); ++i) {
        const Server& s = g_servers[static_cast<std::size_t>(i)];
        // rfind from position 0 matches only at the start, so a reason may carry more detail after
        // the expected words.
        EXPECT_EQ(s.reason.rfind(expected.at(s.name), 0), 0u) << s.name << ": " << s.reason;
        hover("status/" + std::to_string(i));
        const std::string tip = without_spaces(drawn_text("##Tooltip"));
        EXPECT_NE(tip.find("Offline"), std::string::npos) << s.name << ": " << tip;
        // Both sides lose their spaces, and at most 40 characters are compared: "timed out" is
        // looked for as "timedout".
        EXPECT_NE(tip.find(without_spaces(s.reason).substr(0, 40)), std::string::npos) << s.name << ": " << tip;
    }
    // Dear ImGui takes -FLT_MAX as no mouse position, which ends the hover over the last status.
    ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    click("footer/list");
    g_selected_server_index = 0;
    frames(2);
    const std::string panel = without_spaces(drawn_text("Content"));
    EXPECT_NE(panel.find("Thisserverisoffline"), std::string::npos) << panel;
    EXPECT_NE(panel.find(without_spaces(g_servers[0].reason).substr(0, 40)), std::string::npos) << panel;
}

}  // namespace
