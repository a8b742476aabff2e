// The launcher window: time from process start to the first presented frame, CPU time
// per frame in the server list with 10 and 10,000 records, and peak memory with 1,000
// records holding a 64 KB icon each. Run under Xvfb (or a display).
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "app.hpp"
#include "logger.hpp"
#include "state.hpp"

namespace {

double process_age_seconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) start_ticks = std::stoull(field);
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    return uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void fill_records(int count, std::size_t icon_bytes) {
    std::lock_guard lock(g_servers_mutex);
    g_servers.clear();
    std::string icon(icon_bytes, '\x7f');
    for (int i = 0; i < count; ++i) {
        Server s;
        s.name = "Server " + std::to_string(i);
        s.ip = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        s.port = "17017";
        s.players = "12";
        s.max_players = "32";
        s.version = "11";
        s.netver = "1.0";
        s.status = static_cast<Status>(i % 3);
        if (icon_bytes) s.image.setIcon(icon.data(), icon.size());
        g_servers.push_back(std::move(s));
    }
}

double cpu_ms_per_frame(GLFWwindow* window, int frames) {
    for (int i = 0; i < 10; ++i) app::draw_frame(window);  // warm-up
    const double start = cpu_seconds();
    for (int i = 0; i < frames; ++i) {
        glfwPollEvents();
        app::draw_frame(window);
    }
    return (cpu_seconds() - start) * 1000.0 / frames;
}

}  // namespace

int main() {
    GLFWwindow* window = app::open_window();
    if (!window) {
        std::fprintf(stderr, "bench_ui: no window (run under xvfb-run)\n");
        return 1;
    }
    app::draw_frame(window);
    glFinish();
    std::printf("start-up to first presented frame: %.0f ms (process age, 10 ms resolution)\n",
                process_age_seconds() * 1000.0);
    glfwSwapInterval(0);  // measure drawing, not waiting for a display

    g_render_server_list = true;
    for (int count : {10, 10000}) {
        fill_records(count, 0);
        std::printf("server list, %5d records: %.2f ms CPU per frame\n", count, cpu_ms_per_frame(window, 200));
    }
    fill_records(1000, 64 * 1024);
    g_selected_server_index = 0;
    cpu_ms_per_frame(window, 30);
    g_render_server_list = false;
    cpu_ms_per_frame(window, 30);  // main view: the selected record's icon (not a decodable image) is tried
    std::printf("peak memory with 1000 records of 64 KB icons: %.1f MB (VmHWM)\n", peak_rss_kb() / 1024.0);

    // A selected server whose description has the protocol's 204,800 bytes (and a short one
    // for comparison): the first
    // frame lays the text out, the following ones reuse it.
    std::string lines;
    while (lines.size() < 204800) lines += std::string(79, 'y') + "\n";
    lines.resize(204800);
    for (const std::string& desc : {std::string("A short description."), std::string(204800, 'x'), lines}) {
        fill_records(1, 0);
        g_servers[0].desc = desc;
        const double start = cpu_seconds();
        app::draw_frame(window);
        const double first_ms = (cpu_seconds() - start) * 1000.0;
        std::printf("main view, %zu-byte description (%s): first frame %.2f ms, then %.2f ms CPU per frame\n",
                    desc.size(), desc.find('\n') == std::string::npos ? "one line" : "80-column lines", first_ms,
                    cpu_ms_per_frame(window, 200));
    }
    app::close_window(window);
    return 0;
}
