// Which characters the atlas holds: the glyph-set decisions without a window, then the
// real fonts in a headless Dear ImGui context, rebuilt when names in other scripts arrive.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <map>
#include <string>
#include <thread>

#include "carvell/app/glyph_set.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/core/state.hpp"
#include "ui_harness.hpp"
#include "kivlist.h"

namespace {

using namespace std::chrono_literals;

// UTF-8 of one code point below U+10000.
std::string utf8_of(char32_t cp) {
    std::string out;
    ui_harness::append_utf8(out, static_cast<unsigned>(cp));
    return out;
}

std::size_t range_count(const ImWchar* ranges) {
    std::size_t n = 0;
    while (ranges[n] != 0) ++n;
    return n / 2;
}

TEST(GlyphSet, TakesOnlyCharactersBeyondTheLatinBase) {
    struct Case {
        const char* text;
        std::size_t added;
    };
    const Case cases[] = {
        {"plain ASCII", 0},
        {"Jörg Müller", 0},                    // Latin-1 is in the base
        {"Jörg Ωmega", 1},                     // Greek
        {"Стим", 4},                           // Cyrillic
        {"游戏 游戏", 2},                      // repeated characters count once
        {"\xFF\xC3 broken \xE6\xB8", 0},       // ill-formed bytes are skipped
        {"\xF0\x9F\x8E\xAE emoji", 1},         // beyond U+FFFF: 32-bit characters hold it
        {"\xED\xA0\x80 surrogate", 0},         // a UTF-16 surrogate is no character
    };
    for (const auto& c : cases) {
        panel::GlyphSet set(100);
        EXPECT_EQ(set.addText(c.text), c.added > 0) << c.text;
        EXPECT_EQ(set.size(), c.added) << c.text;
        EXPECT_FALSE(set.addText(c.text)) << "the same text again adds nothing: " << c.text;
    }
}

TEST(GlyphSet, RangesJoinNeighboursAndKeepTheBase) {
    panel::GlyphSet set(100);
    set.addText("АБВ游");  // U+0410..U+0412, U+6E38
    const ImWchar* r = set.ranges();
    ASSERT_EQ(range_count(r), 4u);
    EXPECT_EQ(r[0], 0x20);
    EXPECT_EQ(r[1], 0xFF);
    EXPECT_EQ(r[2], 0x2026);  // the ellipsis of shortened texts
    EXPECT_EQ(r[3], 0x2026);
    EXPECT_EQ(r[4], 0x410);
    EXPECT_EQ(r[5], 0x412);
    EXPECT_EQ(r[6], 0x6E38);
    EXPECT_EQ(r[7], 0x6E38);
    const ImWchar* extra = set.extraRanges();
    EXPECT_EQ(range_count(extra), 2u);
    EXPECT_EQ(extra[0], 0x410);
    EXPECT_TRUE(set.contains(0x411));
    EXPECT_TRUE(set.contains('A'));
    EXPECT_FALSE(set.contains(0x413));
}

// A hostile description of 200 KB of distinct CJK characters takes the cap and no more.
TEST(GlyphSet, HostileTextStopsAtTheCap) {
    std::string text;
    for (char32_t cp = 0x4E00; text.size() + 3 <= KIV_MAX_MESSAGE; ++cp) text += utf8_of(cp);
    panel::GlyphSet set(panel::kMaxTextGlyphs);
    EXPECT_TRUE(set.addText(text));
    EXPECT_EQ(set.size(), panel::kMaxTextGlyphs);
    EXPECT_TRUE(set.full());
    EXPECT_TRUE(set.takeRefused());
    EXPECT_FALSE(set.takeRefused());
    EXPECT_FALSE(set.addText(utf8_of(0x3042)));  // full: nothing more is taken
    EXPECT_TRUE(set.takeRefused());
}

// A record's texts are read when the collector first meets it and again after each update;
// between them a frame reads nothing of it, whatever the number of records. (What the player
// types is taken as it is typed, from the field.)
TEST(GlyphCollector, ReadsARecordsTextsOnlyAfterAnUpdate) {
    std::vector<Server> servers(1);
    servers[0].name = "Ωmega";
    servers[0].desc = "Стим";
    servers[0].updated = std::chrono::steady_clock::now();
    panel::GlyphSet names(10), texts(100);
    panel::GlyphCollector collector;
    std::string_view folder = "C:/游戏";
    EXPECT_TRUE(collector.collect(servers, &folder, 1, names, texts));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(texts.size(), 7u);  // Ω, С т и м, 游 戏
    servers[0].desc = "Ж";
    EXPECT_FALSE(collector.collect(servers, &folder, 1, names, texts)) << "same update: the description is not read";
    servers[0].reason = "нет ответа";
    EXPECT_FALSE(collector.collect(servers, &folder, 1, names, texts)) << "same update: the reason is not read";
    servers[0].updated += 1s;
    EXPECT_TRUE(collector.collect(servers, &folder, 1, names, texts));
    EXPECT_TRUE(texts.contains(0x416));  // Ж
    EXPECT_TRUE(texts.contains(0x43D));  // н

    // A record new to the collector is read though it was never updated.
    servers.emplace_back().name = "Ψ";
    EXPECT_TRUE(collector.collect(servers, &folder, 1, names, texts));
    EXPECT_TRUE(names.contains(0x3A8));
}

// Every character of a text beyond the Latin base that a set lacks.
std::u32string missing_from(const panel::GlyphSet& set, std::string_view text) {
    std::u32string missing;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length > 1) cp = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        if (cp >= 0x100 && cp != 0x2026 && !set.contains(static_cast<ImWchar>(cp))) missing += cp;
    }
    return missing;
}

std::string distinct_characters(char32_t first, std::size_t count) {
    std::string text;
    for (std::size_t k = 0; k < count; ++k) text += utf8_of(first + static_cast<char32_t>(k)) + (k % 40 == 39 ? "\n" : "");
    return text;
}

// 3,000 distinct CJK characters and 500 emoji from one server: it alone shows "?" past its
// share, wherever it stands in the list, and every other record's name and description is
// drawn in full. A server that sends new characters at every listing does no better.
TEST(GlyphCollector, OneServersTextNeverStarvesAnother) {
    struct Other {
        const char* name;
        const char* desc;
    };
    const Other others[] = {
        {"서울 — 한국 서버", "안녕하세요! 매일 저녁 이벤트가 있습니다."},
        {"東京 サーバー", "ようこそ。中文服务器欢迎你，每晚活动。"},
        {"Łódź — źródło", "Żółć gęślą jaźń; Привет, Ωμέγα."},
    };
    std::string hostile = distinct_characters(0x5000, 3000);
    for (char32_t cp = 0x1F300; cp < 0x1F300 + 500; ++cp) {
        std::string emoji(4, '\0');
        emoji[0] = static_cast<char>(0xF0 | (cp >> 18));
        emoji[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        emoji[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        emoji[3] = static_cast<char>(0x80 | (cp & 0x3F));
        hostile += emoji;
    }
    for (std::size_t hostile_at = 0; hostile_at <= std::size(others); ++hostile_at) {
        std::vector<Server> servers(std::size(others) + 1);
        for (std::size_t i = 0, o = 0; i < servers.size(); ++i) {
            if (i == hostile_at) {
                servers[i].name = "Noisy";
                servers[i].desc = hostile;
                continue;
            }
            servers[i].name = others[o].name;
            servers[i].desc = others[o++].desc;
        }
        for (std::size_t i = 0; i < servers.size(); ++i) {
            servers[i].id = i + 1;
            servers[i].updated = std::chrono::steady_clock::now();
        }
        panel::GlyphSet names(panel::kMaxNameGlyphs), texts(panel::kMaxTextGlyphs, panel::kMaxServerTextGlyphs);
        panel::GlyphCollector collector;
        collector.collect(servers, nullptr, 0, names, texts);
        // The noisy server sends a new text of new characters at every listing.
        for (char32_t round = 1; round <= 8; ++round) {
            servers[hostile_at].desc = distinct_characters(0x5000 + round * 3000, 3000);
            servers[hostile_at].updated += std::chrono::seconds(4);
            collector.collect(servers, nullptr, 0, names, texts);
        }
        EXPECT_TRUE(texts.takeRefused()) << "the noisy server was refused past its share";
        EXPECT_LE(texts.size(), panel::kMaxTextGlyphs);
        for (const auto& other : others) {
            EXPECT_EQ(missing_from(texts, other.name), U"") << other.name << ", noisy server at " << hostile_at;
            EXPECT_EQ(missing_from(texts, other.desc), U"") << other.desc << ", noisy server at " << hostile_at;
            EXPECT_EQ(missing_from(names, other.name), U"") << other.name << ", noisy server at " << hostile_at;
        }
    }
}

// A name or user name is drawn cut to one line of kMaxSingleLineGlyphs characters: only
// that part is read, so a name of megabytes costs a frame no more than a short one.
TEST(GlyphCollector, ReadsNamesOnlyAsFarAsALineShowsThem) {
    struct Case {
        std::size_t before;
        bool taken;
    };
    const Case cases[] = {{0, true}, {panel::kMaxSingleLineGlyphs - 1, true}, {panel::kMaxSingleLineGlyphs, false},
                          {1 << 20, false}};
    for (const auto& c : cases) {
        std::vector<Server> servers(1);
        servers[0].name = std::string(c.before, 'a') + "中";
        servers[0].account.username = std::string(c.before, 'b') + "文";
        panel::GlyphSet names(panel::kMaxNameGlyphs), texts(panel::kMaxTextGlyphs, panel::kMaxServerTextGlyphs);
        panel::GlyphCollector collector;
        collector.collect(servers, nullptr, 0, names, texts);
        EXPECT_EQ(texts.contains(0x4E2D), c.taken) << c.before << " characters before it";
        EXPECT_EQ(names.contains(0x4E2D), c.taken) << c.before << " characters before it";
        EXPECT_EQ(texts.contains(0x6587), c.taken) << c.before << " characters before it";
    }
}

// Names have first claim: once servers' own texts have filled their part of the set, a
// server added later still has its name drawn; a name far longer than any other takes its
// share and leaves the names below it whole.
TEST(GlyphCollector, NamesKeepTheirClaimOverWhatServersSend) {
    // Room for the two records added later: the collector reads the list as it is.
    std::vector<Server> servers(10);
    for (std::uint64_t id = 1; id <= 8; ++id) {
        Server& s = servers[id - 1];
        s.id = id;
        s.name = "Noisy " + std::to_string(id);
        s.desc = distinct_characters(0x4E00 + static_cast<char32_t>(id) * 400, 400);
        s.updated = std::chrono::steady_clock::now();
    }
    panel::GlyphSet names(panel::kMaxNameGlyphs), texts(panel::kMaxTextGlyphs, panel::kMaxServerTextGlyphs);
    panel::GlyphCollector collector;
    collector.collect(servers, nullptr, 0, names, texts);
    EXPECT_GE(texts.size(), panel::kMaxServerTextGlyphs) << "servers' texts filled their part";
    const std::string long_name = distinct_characters(0xAC00, 1000);  // Hangul syllables
    const std::string later = "新しい サーバー Ωmega";
    servers[8].id = 100;  // added now: records new to the collector
    servers[9].id = 101;
    servers[8].name = long_name;
    servers[9].name = later;
    collector.collect(servers, nullptr, 0, names, texts);
    EXPECT_EQ(missing_from(texts, later), U"");
    EXPECT_EQ(missing_from(names, later), U"");
    EXPECT_NE(missing_from(texts, long_name), U"") << "the long name took only its share";
}

// The real fonts in a headless context: names in Greek, Cyrillic and CJK are baked after
// a rebuild, and a rendered frame draws them with their own glyphs, not the fallback.
TEST(Fonts, NamesInAnyScriptRenderAsGlyphs) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    panel::load_fonts(io);
    const std::string name = "Jörg Ωmega Стим 游戏";
    const ImWchar wanted[] = {0x03A9, 0x0421, 0x6E38, 0x620F};
    for (ImWchar c : wanted) EXPECT_EQ(panel::g_fonts.regular->FindGlyphNoFallback(c), nullptr) << "not baked yet";
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.emplace_back();
        g_servers.back().name = name;
        g_servers.back().account.username = name;
    }
    bool rebuilt = false;
    for (int i = 0; i < 100 && !rebuilt; ++i) {
        rebuilt = panel::refresh_fonts(io);
        if (!rebuilt) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(rebuilt);
    EXPECT_FALSE(panel::refresh_fonts(io)) << "nothing new: no second rebuild";
    for (ImWchar c : wanted) {
        EXPECT_NE(panel::g_fonts.regular->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        EXPECT_EQ(panel::g_fonts.bold->FindGlyphNoFallback(c), nullptr) << "bold keeps its base " << std::hex << c;
        EXPECT_NE(panel::g_fonts.title->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    EXPECT_NE(panel::g_fonts.regular->FindGlyphNoFallback(0xEAF8), nullptr) << "the icons stay merged";

    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int frame = 0; frame < 2; ++frame) {  // a new window is measured in its first frame, drawn in the next
        ImGui::NewFrame();
        ImGui::Begin("names");
        ImGui::TextUnformatted(name.c_str());
        ImGui::End();
        ImGui::Render();
    }
    const ImFontGlyph* omega = panel::g_fonts.regular->FindGlyphNoFallback(0x03A9);
    const ImFontGlyph* cjk = panel::g_fonts.regular->FindGlyphNoFallback(0x6E38);
    const ImFontGlyph* fallback = panel::g_fonts.regular->FallbackGlyph;
    int omega_quads = 0, cjk_quads = 0, fallback_quads = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            omega_quads += v.uv.x == omega->U0 && v.uv.y == omega->V0;
            cjk_quads += v.uv.x == cjk->U0 && v.uv.y == cjk->V0;
            fallback_quads += fallback && v.uv.x == fallback->U0 && v.uv.y == fallback->V0;
        }
    EXPECT_EQ(omega_quads, 1);
    EXPECT_EQ(cjk_quads, 1);
    EXPECT_EQ(fallback_quads, 0) << "a character drew as '?'";
    std::printf("atlas after the rebuild: %d x %d\n", w, h);

    // A hostile description of 200 KB of distinct CJK characters: the cap holds, the atlas
    // stays bounded, and once full, later frames do not rebuild.
    std::string hostile;
    for (char32_t cp = 0x4E00; hostile.size() + 3 <= KIV_MAX_MESSAGE; ++cp) hostile += utf8_of(cp);
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.back().desc = hostile;
        g_servers.back().updated = std::chrono::steady_clock::now();
    }
    rebuilt = false;
    for (int i = 0; i < 100 && !rebuilt; ++i) {
        rebuilt = panel::refresh_fonts(io);
        if (!rebuilt) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(rebuilt);
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    std::printf("atlas with %zu extra characters: %d x %d\n", panel::kMaxTextGlyphs, w, h);
    EXPECT_LE(static_cast<long>(w) * h, 4096L * 4096L);
    EXPECT_EQ(panel::g_fonts.regular->FindGlyphNoFallback(0x4E00 + 2000), nullptr) << "past the cap";
    std::this_thread::sleep_for(panel::kMinRebuildInterval + 50ms);
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.back().updated += 1s;  // the same text again, as every poll brings it
    }
    EXPECT_FALSE(panel::refresh_fonts(io)) << "a full set does not rebuild again";
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    ImGui::DestroyContext();
}

}  // namespace

namespace {

// Refreshes until the fonts were baked again; the number of tries, or -1.
int rebuilds_until_baked(ImGuiIO& io) {
    for (int i = 0; i < 100; ++i) {
        if (panel::refresh_fonts(io)) return i;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

}  // namespace

// Characters no embedded font has come from the system's fonts, found per character:
// Hangul, Arabic and an emoji past U+FFFF draw as glyphs, not as "?" or U+FFFD.
TEST(Fonts, OtherScriptsAndEmojiComeFromTheSystemFonts) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    panel::reset_glyph_sets();
    panel::load_fonts(io);
    const std::string name = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x8E\xAE";
    const ImWchar wanted[] = {0xD55C, 0xAD6D, 0xC5B4, 0x0645, 0x0631, 0x062D, 0x0628, 0x0627, 0x1F3AE};
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.emplace_back();
        g_servers.back().name = name;
    }
    ASSERT_GE(rebuilds_until_baked(io), 0);
#ifdef _WIN32
    if (panel::g_fonts.regular->FindGlyphNoFallback(0xD55C) == nullptr)
        GTEST_SKIP() << "no Korean font in this Windows font folder";
#endif
    for (ImWchar c : wanted) {
        EXPECT_NE(panel::g_fonts.regular->FindGlyphNoFallback(c), nullptr) << std::hex << c;
        EXPECT_NE(panel::g_fonts.title->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::Begin("names");
        ImGui::TextUnformatted(name.c_str());
        ImGui::End();
        ImGui::Render();
    }
    const ImFontGlyph* fallback = panel::g_fonts.regular->FallbackGlyph;
    int fallback_quads = 0;
    std::map<ImWchar, int> quads;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            fallback_quads += fallback && v.uv.x == fallback->U0 && v.uv.y == fallback->V0;
            for (ImWchar c : wanted) {
                const ImFontGlyph* g = panel::g_fonts.regular->FindGlyphNoFallback(c);
                quads[c] += g && v.uv.x == g->U0 && v.uv.y == g->V0;
            }
        }
    EXPECT_EQ(fallback_quads, 0) << "a character drew as '?'";
    for (ImWchar c : wanted) EXPECT_GE(quads[c], 1) << std::hex << c;
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    ImGui::DestroyContext();
}

// Emoji found only in a colour font of fixed bitmaps (Linux's Noto Color Emoji) keep their
// colours, at the list's size and at the panel's title size, instead of showing "?".
TEST(Fonts, ColourBitmapEmojiKeepTheirColours) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    panel::reset_glyph_sets();
    panel::load_fonts(io);
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.emplace_back();
        g_servers.back().name = "\xF0\x9F\x8E\x89";  // U+1F389, in no outline font of the test machine
    }
    ASSERT_GE(rebuilds_until_baked(io), 0);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const ImFont* font : {panel::g_fonts.regular, panel::g_fonts.title}) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(0x1F389);
#ifdef _WIN32
        if (glyph == nullptr) GTEST_SKIP() << "no emoji font in this Windows font folder";
#endif
        ASSERT_NE(glyph, nullptr) << "size " << font->FontSize;
        EXPECT_TRUE(glyph->Colored);
        // About an em wide, and within reach of the line.
        EXPECT_NEAR(glyph->X1 - glyph->X0, font->FontSize, font->FontSize * 0.4f);
        EXPECT_GT(glyph->Y1, 0.0f);
        EXPECT_LT(glyph->Y0, font->FontSize);
        int colourful = 0;
        for (int y = static_cast<int>(glyph->V0 * height); y < static_cast<int>(glyph->V1 * height); ++y)
            for (int x = static_cast<int>(glyph->U0 * width); x < static_cast<int>(glyph->U1 * width); ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
                const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                colourful += p[3] > 128 && hi - lo > 80;
            }
        EXPECT_GT(colourful, 4) << "size " << font->FontSize;
    }
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    ImGui::DestroyContext();
}

// A name made of 700 different emoji (more than a name's glyphs may hold): the atlas still
// bakes, stays a size a GPU takes, and the emoji it holds are in colour.
TEST(Fonts, HundredsOfColourEmojiStayWithinTheAtlas) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    panel::reset_glyph_sets();
    panel::load_fonts(io);
    std::string name;
    for (char32_t c = 0x1F300; c < 0x1F300 + 700; ++c) {
        const char bytes[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 63)),
                              static_cast<char>(0x80 | ((c >> 6) & 63)), static_cast<char>(0x80 | (c & 63))};
        name.append(bytes, sizeof bytes);
    }
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
        g_servers.emplace_back();
        g_servers.back().name = name;
    }
    ASSERT_GE(rebuilds_until_baked(io), 0);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    EXPECT_LE(width, 4096);
    EXPECT_LE(height, 8192);
    const ImFontGlyph* glyph = panel::g_fonts.regular->FindGlyphNoFallback(0x1F300);
#ifdef _WIN32
    if (glyph == nullptr || !glyph->Colored) GTEST_SKIP() << "no colour emoji font in this Windows font folder";
#endif
    ASSERT_NE(glyph, nullptr);
    EXPECT_TRUE(glyph->Colored);
    {
        std::lock_guard lock(g_servers_mutex);
        g_servers.clear();
    }
    ImGui::DestroyContext();
}
