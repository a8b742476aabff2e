// The launcher window: time from process start to the first presented frame, against a
// bare GLFW + Dear ImGui window with one font (each in fresh processes, median of several);
// CPU time per frame in the server list with 10 and 10,000 records; a search's keystrokes
// with 1,000 records; the worst frame while
// a hostile icon is selected; peak memory with 1,000 records holding a 64 KB icon each.
// Run under Xvfb (or a display).
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carvell/app/app.hpp"
#include "carvell/app/romfs.hpp"
#include "carvell/app/view_state.hpp"
#include "carvell/core/icon_decoder.hpp"
#include "carvell/core/icon_worker.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/state.hpp"
#include "kivlist.h"

extern char** environ;

namespace {

constexpr int kStartRuns = 7;

double monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The smallest window that shows the same thing a launcher shows: GLFW, a 3.0 context,
// Dear ImGui with its back ends and one font, one frame.
GLFWwindow* open_bare_window() {
    if (!glfwInit()) return nullptr;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(1280, 720, "bare", nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(app::kGlslVersion);
    ImFontConfig font;
    font.FontDataOwnedByAtlas = false;
    auto ttf = romfs::get("fonts/JetBrainsMono.ttf");
    ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<std::byte*>(ttf.data()), static_cast<int>(ttf.size()), 16.0f,
                                               &font);
    return window;
}

void draw_bare_frame(GLFWwindow* window) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Placed and sized, so it is drawn in this first frame: Dear ImGui hides a new
    // auto-sized window for one frame, and an empty frame would be no baseline.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("bare");
    ImGui::TextUnformatted("Carvell Online Launcher");
    ImGui::End();
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// Child process: bring one kind of window up, present a frame, print the clock.
int first_frame_child(const std::string& kind) {
    GLFWwindow* window = kind == "bare" ? open_bare_window() : app::open_window();
    if (!window) return 1;
    if (kind == "bare")
        draw_bare_frame(window);
    else
        app::draw_frame(window);
    glFinish();
    std::printf("\nfirst-frame %.3f %.3f\n", monotonic_ms(), cpu_ms(CLOCK_THREAD_CPUTIME_ID));
    std::fflush(stdout);
    std::_Exit(0);  // tear-down is not part of the figure
}

struct FirstFrame {
    double wall_ms = -1;    // from spawning the process to its first presented frame
    double ui_cpu_ms = -1;  // CPU of the main thread by then: the critical path on an idle machine
};

FirstFrame spawn_first_frame(const char* self, const char* kind) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--first-frame"), const_cast<char*>(kind), nullptr};
    const double start = monotonic_ms();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (failed) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    double presented = 0, cpu = 0;
    const std::size_t at = text.rfind("first-frame ");
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "first-frame %lf %lf", &presented, &cpu) != 2) return {};
    return {presented - start, cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report_start_up(const char* self) {
    std::vector<double> launcher_wall, bare_wall, launcher_cpu, bare_cpu;
    for (int i = 0; i < kStartRuns; ++i) {
        const FirstFrame l = spawn_first_frame(self, "launcher"), b = spawn_first_frame(self, "bare");
        launcher_wall.push_back(l.wall_ms);
        launcher_cpu.push_back(l.ui_cpu_ms);
        bare_wall.push_back(b.wall_ms);
        bare_cpu.push_back(b.ui_cpu_ms);
    }
    const double lw = median(launcher_wall), bw = median(bare_wall);
    const double lc = median(launcher_cpu), bc = median(bare_cpu);
    std::printf("start-up to first presented frame (median of %d): launcher %.0f ms, bare window %.0f ms, ratio %.2fx\n",
                kStartRuns, lw, bw, bw > 0 ? lw / bw : 0.0);
    std::printf("  main-thread CPU by then: launcher %.0f ms, bare window %.0f ms, ratio %.2fx\n", lc, bc,
                bc > 0 ? lc / bc : 0.0);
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
        s.updated = std::chrono::steady_clock::now();  // listed, as every record showing a server's texts is
        if (icon_bytes) s.image.setIcon(icon.data(), icon.size());
        g_servers.push_back(std::move(s));
    }
}

double cpu_ms_per_frame(GLFWwindow* window, int frames) {
    for (int i = 0; i < 10; ++i) app::draw_frame(window);  // warm-up
    const double start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < frames; ++i) {
        glfwPollEvents();
        app::draw_frame(window);
    }
    return (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - start) / frames;
}

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A record showing `icon` in the information panel: the worst frame (wall time, and CPU of
// this thread) over the frames until its decode is over, and the decode's own CPU cost
// had it run on this thread, as it once did every frame.
void report_hostile_icon(GLFWwindow* window, const char* name) {
    const std::vector<char> icon = read_file(std::string(CARVELL_TEST_DATA "/icons/") + name);
    fill_records(10, 0);
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers[0].image.setIcon(icon.data(), icon.size());
    }
    g_selected_server_index = 0;
    g_render_main = true;
    g_render_server_list = false;
    double worst_wall = 0, worst_cpu = 0;
    for (int i = 0; i < 60; ++i) {
        const double wall = monotonic_ms(), cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        glfwPollEvents();
        app::draw_frame(window);
        worst_wall = std::max(worst_wall, monotonic_ms() - wall);
        worst_cpu = std::max(worst_cpu, cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu);
    }
    icons::icon_worker().waitIdle();
    const double before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const icons::DecodedIcon bounded = icons::decode_icon(reinterpret_cast<const unsigned char*>(icon.data()), icon.size());
    const double bounded_ms = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - before;
    const double unbounded_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    int w = 0, h = 0;
    stbi_image_free(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(icon.data()), static_cast<int>(icon.size()),
                                          &w, &h, nullptr, 4));
    const double unbounded_ms = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - unbounded_start;
    std::printf("%s selected: worst of 60 frames %.1f ms wall, %.1f ms UI-thread CPU; bounded decode %.1f ms CPU (%s), "
                "unbounded decode %.0f ms CPU\n",
                name, worst_wall, worst_cpu, bounded_ms, bounded.ok() ? "ok" : bounded.error.c_str(), unbounded_ms);
    g_render_main = false;
}

// 1,000 records with 4 KB descriptions in several scripts; Ctrl+F, then a query typed one
// character per frame: each keystroke's frame, from the character's arrival to the finished
// frame (wall time, glFinish included). The first keystroke folds every record's texts.
void report_search_keystrokes(GLFWwindow* window) {
    fill_records(1000, 0);
    {
        std::lock_guard lock(g_servers_mutex);
        std::string desc;
        while (desc.size() < 4096) desc += "Welcome \xce\x9a\xce\xb1\xce\xbb\xcf\x89\xcf\x83\xce\xae\xcf\x81\xce\xb8\xce\xb1\xcf\x84\xce\xb5 "
                                           "\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd0\xbe \xd0\xbf\xd0\xbe\xd0\xb6\xd0\xb0\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x82\xd1\x8c "
                                           "\xc3\x89QUIPE \xe6\x9d\xb1\xe4\xba\xac ";
        for (auto& s : g_servers) {
            s.desc = desc;
            s.updated = std::chrono::steady_clock::now();
        }
    }
    g_render_main = false;
    g_render_server_list = true;
    for (int i = 0; i < 5; ++i) app::draw_frame(window);
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_F, true);
    app::draw_frame(window);
    io.AddKeyEvent(ImGuiKey_F, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    for (int i = 0; i < 3; ++i) app::draw_frame(window);
    // Wall time (the frame finished by the GPU, here Mesa's software renderer on the same
    // cores) and the UI thread's own CPU time.
    std::vector<double> wall, cpu, built_wall, built_cpu;
    const auto timed_frame = [&](const char* typed) {
        const double start = monotonic_ms(), start_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        if (typed) io.AddInputCharactersUTF8(typed);
        double built[2] = {};
        app::draw_frame(
            window,
            [](void* at) {
                static_cast<double*>(at)[0] = monotonic_ms();
                static_cast<double*>(at)[1] = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            },
            built);
        glFinish();
        wall.push_back(monotonic_ms() - start);
        cpu.push_back(cpu_ms(CLOCK_THREAD_CPUTIME_ID) - start_cpu);
        built_wall.push_back(built[0] - start);
        built_cpu.push_back(built[1] - start_cpu);
    };
    for (const char* typed : {"s", "e", "r", "v", "e", "r", " ", "9", "9"}) timed_frame(typed);
    const double first_wall = wall.front(), first_cpu = cpu.front();
    const double key_wall = median(wall), key_cpu = median(cpu);
    const double worst_wall = *std::max_element(wall.begin(), wall.end());
    const double key_built_wall = median(built_wall), key_built_cpu = median(built_cpu);
    wall.clear();
    cpu.clear();
    for (int i = 0; i < 9; ++i) timed_frame(nullptr);
    std::printf("search with 1000 records (4 KB descriptions), keystroke to finished frame over 9 keystrokes: "
                "median %.2f ms wall / %.2f ms UI-thread CPU, worst %.2f ms wall; the first (folds every record) "
                "%.2f ms wall / %.2f ms CPU; frames without a keystroke: %.2f ms wall / %.2f ms CPU\n",
                key_wall, key_cpu, worst_wall, first_wall, first_cpu, median(wall), median(cpu));
    // The keystroke's frame up to complete draw lists is the launcher's and Dear ImGui's
    // work; the rest is the GL driver's, here the software renderer filling the window.
    std::vector<double> bare;
    for (int i = 0; i < 9; ++i) {
        const double start = monotonic_ms();
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(window);
        glFinish();
        bare.push_back(monotonic_ms() - start);
    }
    std::printf("  of a keystroke's frame: %.2f ms wall / %.2f ms CPU until its draw lists are complete (the launcher "
                "and Dear ImGui), %.2f ms wall / %.2f ms CPU in the GL driver; an empty frame (clear and present) "
                "takes %.2f ms wall\n",
                key_built_wall, key_built_cpu, key_wall - key_built_wall, key_cpu - key_built_cpu, median(bare));
    // The decision alone, without drawing: the view for a query over the same records.
    panel::SearchIndex index;
    panel::ListFilter filter;
    filter.query = "server 99";
    panel::list_view(g_servers, filter, {}, index);
    const double view_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < 20; ++i) panel::list_view(g_servers, filter, {panel::SortColumn::Name, false}, index);
    std::printf("  the view alone (search and sort by name, index warm): %.2f ms CPU\n",
                (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - view_start) / 20);
    g_render_server_list = false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-frame") == 0) return first_frame_child(argv[2]);
    report_start_up(argv[0]);

    GLFWwindow* window = app::open_window();
    if (!window) {
        std::fprintf(stderr, "bench_ui: no window (run under xvfb-run)\n");
        return 1;
    }
    app::draw_frame(window);
    glfwSwapInterval(0);  // measure drawing, not waiting for a display

    g_render_server_list = true;
    double per_frame[3] = {};
    int i = 0;
    for (int count : {10, 10000, 100000}) {
        fill_records(count, 0);
        per_frame[i] = cpu_ms_per_frame(window, 200);
        std::printf("server list, %5d records: %.2f ms CPU per frame\n", count, per_frame[i++]);
    }
    std::printf("server list, 10,000 vs 10 records: %.2fx; 100,000 vs 10: %.2fx\n", per_frame[1] / per_frame[0], per_frame[2] / per_frame[0]);
    g_render_server_list = false;

    report_search_keystrokes(window);

    report_hostile_icon(window, "empty_scans.jpg");
    report_hostile_icon(window, "inflate_bomb.png");

    fill_records(1000, 64 * 1024);
    g_selected_server_index = 0;
    g_render_server_list = true;
    cpu_ms_per_frame(window, 30);
    g_render_server_list = false;
    g_render_main = true;
    cpu_ms_per_frame(window, 30);  // main view: the selected record's icon (not a decodable image) goes to the worker
    std::printf("peak memory with 1000 records of 64 KB icons: %.1f MB (VmHWM)\n", peak_rss_kb() / 1024.0);

    // A selected server whose description has the protocol's 204,800 bytes (and a short one
    // for comparison): the first
    // frame lays the text out, the following ones reuse it.
    std::string lines;
    while (lines.size() < KIV_MAX_MESSAGE) lines += std::string(79, 'y') + "\n";
    lines.resize(KIV_MAX_MESSAGE);
    for (const std::string& desc : {std::string("A short description."), std::string(KIV_MAX_MESSAGE, 'x'), lines}) {
        fill_records(1, 0);
        g_servers[0].desc = desc;
        const double start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        app::draw_frame(window);
        const double first_ms = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - start;
        std::printf("main view, %zu-byte description (%s): first frame %.2f ms, then %.2f ms CPU per frame\n",
                    desc.size(), desc.find('\n') == std::string::npos ? "one line" : "80-column lines", first_ms,
                    cpu_ms_per_frame(window, 200));
    }
    app::close_window(window);
    return 0;
}
