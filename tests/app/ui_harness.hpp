#pragma once
// The window's panels through Dear ImGui without a display backend: a hidden GLFW window
// only provides the GL context for textures. Clicks, hovers and typing go through Dear
// ImGui's input state; what was drawn is read back from the draw lists.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "carvell/app/view_state.hpp"
#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"
#include "gl_context.hpp"
#include "carvell/app/item_rects.hpp"
#include "carvell/app/scale.hpp"
#include "carvell/app/ui.hpp"

namespace ui_harness {

// Renders the next frame through the window's OpenGL back end into an off-screen picture
// of the display's size and writes it as PNG to the build folder's ui-screenshots/ (or
// $CARVELL_SCREENSHOT_DIR): pictures to look at, not compared. The path, or "" when no
// picture could be made.
std::string screenshot(const std::string& name);

inline void append_utf8(std::string& out, unsigned c) { utf8::append(out, static_cast<char32_t>(c)); }

// A window named "Words###id" (the words are what Ctrl+Tab lists) is found by a prefix of
// either its whole name or its id.
inline bool window_has_prefix(const char* name, const std::string& prefix) {
    if (!name) return false;
    const std::string whole(name);
    if (whole.rfind(prefix, 0) == 0) return true;
    const std::size_t id = whole.find("###");
    return id != std::string::npos && whole.compare(id + 3, prefix.size(), prefix) == 0;
}

// The characters drawn in the last rendered frame into windows whose name starts with
// prefix, in drawing order. Each glyph is a quad whose first and third corners carry the
// glyph's atlas coordinates; spaces draw no quad, so they are absent.
inline std::string drawn_text(const std::string& window_prefix) {
    using Corner = std::pair<float, float>;
    // Built for each call: an atlas rebuilt for new characters moves every glyph.
    std::map<Corner, std::pair<Corner, unsigned>> glyphs;
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) glyphs[{g.U0, g.V0}] = {{g.U1, g.V1}, g.Codepoint};
    std::string out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        if (!window_has_prefix(list->_OwnerName, window_prefix)) continue;
        const auto& vtx = list->VtxBuffer;
        for (int i = 0; i + 2 < vtx.Size; ++i) {
            auto hit = glyphs.find({vtx[i].uv.x, vtx[i].uv.y});
            if (hit == glyphs.end() || hit->second.first != Corner{vtx[i + 2].uv.x, vtx[i + 2].uv.y}) continue;
            append_utf8(out, hit->second.second);
            i += 3;
        }
    }
    return out;
}

// Each glyph drawn in the last rendered frame into windows whose name starts with
// prefix: its character, screen rectangle, colour, and place in the frame's drawing order
// (counted over every window, so later means on top).
struct DrawnGlyph {
    unsigned codepoint;
    ImVec2 min, max;
    ImU32 colour;
    long order;
};
inline std::vector<DrawnGlyph> drawn_glyphs(const std::string& window_prefix) {
    using Corner = std::pair<float, float>;
    std::map<Corner, std::pair<Corner, unsigned>> glyphs;
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) glyphs[{g.U0, g.V0}] = {{g.U1, g.V1}, g.Codepoint};
    std::vector<DrawnGlyph> out;
    long order = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        const auto& vtx = list->VtxBuffer;
        const bool wanted = window_has_prefix(list->_OwnerName, window_prefix);
        // Drawing order is the index buffer's: tables write their layers' vertices interleaved.
        std::vector<long> drawn_at(static_cast<std::size_t>(vtx.Size), -1);
        for (int k = list->IdxBuffer.Size - 1; k >= 0; --k) drawn_at[list->IdxBuffer[k]] = order + k;
        for (int i = 0; wanted && i + 2 < vtx.Size; ++i) {
            auto hit = glyphs.find({vtx[i].uv.x, vtx[i].uv.y});
            if (hit == glyphs.end() || hit->second.first != Corner{vtx[i + 2].uv.x, vtx[i + 2].uv.y}) continue;
            out.push_back({hit->second.second, vtx[i].pos, vtx[i + 2].pos, vtx[i].col, drawn_at[i]});
            i += 3;
        }
        order += list->IdxBuffer.Size;
    }
    return out;
}

inline std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (gl_context::window()) glfwMakeContextCurrent(gl_context::window());
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // Navigation as the window has it.
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        panel::load_fonts(io);
        panel::apply_scaled_style();  // the launcher's colours and sizes, not Dear ImGui's defaults
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        panel::g_record_item_rects = true;
    }
    static void TearDownTestSuite() {
        if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();  // a screenshot's
        ImGui::DestroyContext();
        {
            std::lock_guard lock(g_servers_mutex);
            g_servers.clear();
        }
    }
    void SetUp() override {
        if (!gl_context::window()) GTEST_SKIP() << "no display for a GL context";
        g_servers.clear();
        g_selected_server_index = g_selected_config_server_index = -1;
        panel::forget_deleted_server();
        panel::forget_list_view();
        g_render_main = g_render_settings = g_render_server_list = false;
        config().reset(json::parse(R"({"version":"1.0.0","servers":[]})"));
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        frames(2);
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ui();
            ImGui::Render();
        }
    }
    static void hover(const std::string& key) {
        ASSERT_TRUE(panel::g_item_rects.count(key)) << "no item " << key;
        const ImVec2 centre = panel::g_item_rects[key].centre();
        ImGui::GetIO().AddMousePosEvent(centre.x, centre.y);
        frames(3);
    }
    static void click(const std::string& key, int button = 0) {
        ASSERT_TRUE(panel::g_item_rects.count(key)) << "no item " << key;
        ImGuiIO& io = ImGui::GetIO();
        const ImVec2 centre = panel::g_item_rects[key].centre();
        io.AddMousePosEvent(centre.x, centre.y);
        frames(1);
        io.AddMouseButtonEvent(button, true);
        frames(1);
        io.AddMouseButtonEvent(button, false);
        frames(2);
    }
    static void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frames(2);
    }
    // Ctrl+A, Backspace, then typing: replaces what the focused field holds (the add
    // dialog keeps its fields from one opening to the next, so from an earlier test).
    static void replace_text(const char* text) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        press(ImGuiKey_A);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        press(ImGuiKey_Backspace);
        if (*text) type(text);
    }
    static void press(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, true);
        frames(1);
        ImGui::GetIO().AddKeyEvent(key, false);
        frames(1);
    }
    static Server& add_record(const std::string& name, const std::string& ip, const std::string& port) {
        Server s;
        s.name = name;
        s.ip = ip;
        s.port = port;
        g_servers.push_back(std::move(s));
        json servers = config().get("servers");
        servers.push_back({{"name", name}, {"ip", ip}, {"port", port}});
        config().set("servers", servers);
        return g_servers.back();
    }
    static void show_server_list() {
        click("footer/list");
        ASSERT_TRUE(g_render_server_list);
    }
};

}  // namespace ui_harness
