// The real fonts in a headless context, for what mixed scripts look like side by side:
// emoji sequences drawn as one colour glyph, and other scripts as tall as the Latin text.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "carvell/app/emoji_sequences.hpp"
#include "carvell/app/glyph_set.hpp"
#include "carvell/app/ui.hpp"
#include "carvell/core/state.hpp"
#include "carvell/core/utf8.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::CodePoint cp = utf8::decode(text, i);
        out.push_back(cp.value);
        i += cp.length;
    }
    return out;
}

// A fresh context whose fonts were baked again after the servers named `name` arrived.
class BakedFonts {
public:
    explicit BakedFonts(const std::string& name) {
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
        {
            std::lock_guard lock(g_servers_mutex);
            g_servers.emplace_back();
            g_servers.back().name = name;
        }
        for (int i = 0; i < 100 && !baked; ++i) {
            const auto start = std::chrono::steady_clock::now();
            baked = panel::refresh_fonts(io);
            if (baked) {
                std::printf("bake: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count()));
            }
            if (!baked) std::this_thread::sleep_for(10ms);
        }
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~BakedFonts() {
        {
            std::lock_guard lock(g_servers_mutex);
            g_servers.clear();
        }
        ImGui::DestroyContext();
    }
    BakedFonts(const BakedFonts&) = delete;
    BakedFonts& operator=(const BakedFonts&) = delete;

    // Opaque pixels of the glyph in a colour of their own: the atlas holds the glyphs drawn
    // in the text's colour as white. Not "far from grey": a keycap is grey.
    int painted_pixels(const ImFontGlyph& glyph) const {
        int painted = 0;
        for (int y = static_cast<int>(glyph.V0 * height); y < static_cast<int>(glyph.V1 * height); ++y)
            for (int x = static_cast<int>(glyph.U0 * width); x < static_cast<int>(glyph.U1 * width); ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
                painted += p[3] > 128 && std::min({p[0], p[1], p[2]}) < 192;
            }
        return painted;
    }

    bool baked = false;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
};

struct EmojiCase {
    const char* what;
    const char* utf8;
};
const EmojiCase kEmoji[] = {
    {"grinning face", "\xF0\x9F\x98\x80"},                                                  // U+1F600
    {"red heart, emoji presentation", "\xE2\x9D\xA4\xEF\xB8\x8F"},                         // U+2764 U+FE0F
    {"thumbs up, medium skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},                    // U+1F44D U+1F3FD
    {"flag of France", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},                                 // U+1F1EB U+1F1F7
    {"family: man, woman, girl",                                                            // joined by U+200D
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    {"keycap number sign", "#\xEF\xB8\x8F\xE2\x83\xA3"},                                    // # U+FE0F U+20E3
};

// The segmenter alone: what starts a sequence, where it ends, and its bounds.
TEST(EmojiSequences, FoundWhereTheyStartWithinTheirBounds) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t bytes, code_points, elements;
    };
    const std::string man = "\xF0\x9F\x91\xA8", zwj = "\xE2\x80\x8D";
    std::string chain;  // twenty men joined: cut after the last whole one that fits
    for (int i = 0; i < 20; ++i) chain += man + zwj;
    const Case cases[] = {
        {"a single emoji is no sequence", "\xF0\x9F\x98\x80", 0, 0, 0},
        {"VS16", "\xE2\x9D\xA4\xEF\xB8\x8F!", 6, 2, 1},
        {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 8, 2, 1},
        {"two flags: the first pair", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 8, 2, 1},
        {"family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 18, 5, 3},
        {"keycap", "#\xEF\xB8\x8F\xE2\x83\xA3", 7, 3, 1},
        {"keycap without VS16", "7\xE2\x83\xA3", 4, 2, 1},
        {"a digit and VS16 without the keycap mark", "7\xEF\xB8\x8F", 0, 0, 0},
        {"a letter and VS16", "a\xEF\xB8\x8F", 0, 0, 0},
        {"a trailing joiner is left out", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE2\x80\x8D", 8, 2, 1},
        {"a lone joiner after an emoji", man + zwj, 0, 0, 0},
        {"subdivision flag", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE"
                             "\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF", 28, 7, 1},
        {"a long chain", chain, 5 * 4 + 4 * 3, 9, 5},  // five men: a sixth makes 11 code points
        {"cut UTF-8", "\xF0\x9F\x91", 0, 0, 0},
        {"plain text", "Stim", 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::u32string cps = U"stale";
        const emoji::Found found = emoji::sequence_at(c.text, 0, cps);
        EXPECT_EQ(found.bytes, c.bytes) << c.what;
        EXPECT_EQ(cps.size(), c.code_points) << c.what;
        if (c.bytes == 0) continue;
        EXPECT_EQ(found.element_count, c.elements) << c.what;
        EXPECT_LE(found.bytes, emoji::kMaxSequenceBytes) << c.what;
        EXPECT_LE(cps.size(), emoji::kMaxSequenceCodePoints) << c.what;
    }
}

// The glyph sets take distinct sequences up to their cap, and their parts as characters
// all the same: past the cap a sequence is drawn as its parts.
TEST(EmojiSequences, GlyphSetsTakeSequencesUpToTheCap) {
    std::string flags;  // 26 x 26 distinct regional indicator pairs
    for (char32_t a = 0x1F1E6; a <= 0x1F1FF; ++a)
        for (char32_t b = 0x1F1E6; b <= 0x1F1FF; ++b)
            for (char32_t c : {a, b}) {
                const char bytes[] = {static_cast<char>(0xF0), static_cast<char>(0x9F), static_cast<char>(0x87),
                                      static_cast<char>(0x80 | (c & 63))};
                flags.append(bytes, 4);
            }
    panel::GlyphSet set(panel::kMaxTextGlyphs);
    EXPECT_TRUE(set.addText(flags));
    EXPECT_EQ(set.sequences().size(), panel::GlyphSet::kMaxSequences);
    EXPECT_EQ(set.size(), 26u) << "every indicator, as a character";
    EXPECT_FALSE(set.addText(flags));
    panel::GlyphSet keycaps(panel::kMaxTextGlyphs);
    EXPECT_TRUE(keycaps.addText("call #\xEF\xB8\x8F\xE2\x83\xA3 1\xE2\x83\xA3"));
    EXPECT_EQ(keycaps.sequences().size(), 2u);
    EXPECT_TRUE(keycaps.contains(0x20E3));
}

// Substitution by a published map: whole sequences first, else their elements; plain
// text untouched; a text's own private code points cannot pose as a sequence.
TEST(EmojiSequences, SubstitutedFromThePublishedMap) {
    const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F", thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string unicorn = "\xF0\x9F\xA6\x84", zwj = "\xE2\x80\x8D", first = "\xEE\x80\x80";
    auto map = std::make_shared<emoji::SequenceMap>();
    map->emplace(U"\u2764\uFE0F", 0xE000);
    map->emplace(U"\U0001F44D\U0001F3FD", 0xE001);
    emoji::publish(map);
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"I " + heart + " it", "I " + first + " it"},
        {thumb + zwj + unicorn, "\xEE\x80\x81" + zwj + unicorn},
        {"plain \xD0\xA1\xD1\x82\xD0\xB8\xD0\xBC", "plain \xD0\xA1\xD1\x82\xD0\xB8\xD0\xBC"},
        {first + heart, "?" + first},
        {"\xE2\x9D\xA4", "\xE2\x9D\xA4"},  // the heart alone is a character, drawn as one
        {"\xEF\xB8", "\xEF\xB8"},            // cut bytes stay
    };
    for (const auto& c : cases) {
        std::string shown = c.text;
        emoji::substitute_sequences(shown);
        EXPECT_EQ(shown, c.shown) << c.text;
    }
    emoji::publish(nullptr);
    std::string shown = heart;
    emoji::substitute_sequences(shown);
    EXPECT_EQ(shown, heart) << "nothing baked: the parts";
}

// Each emoji, alone or a sequence, draws as one glyph in colour, at the list's size and
// at the title's, in a name beside plain text.
TEST(ScriptFonts, EmojiAndTheirSequencesDrawAsOneColourGlyph) {
    std::string name = "Clan ";
    for (const auto& e : kEmoji) name += std::string(e.utf8) + " ";
    BakedFonts fonts(name);
    ASSERT_TRUE(fonts.baked);
#ifdef _WIN32
    if (panel::g_fonts.regular->FindGlyphNoFallback(0x1F600) == nullptr) GTEST_SKIP() << "no emoji font";
#endif
    for (const auto& e : kEmoji) {
        std::string shown = e.utf8;
        emoji::substitute_sequences(shown);
        const std::vector<char32_t> drawn = code_points(shown);
        ASSERT_EQ(drawn.size(), 1u) << e.what << ": drawn as its parts";
        for (const ImFont* font : {panel::g_fonts.regular, panel::g_fonts.title}) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(drawn[0]));
            ASSERT_NE(glyph, nullptr) << e.what << " at " << font->FontSize;
            EXPECT_TRUE(glyph->Colored) << e.what << " at " << font->FontSize;
            EXPECT_GT(fonts.painted_pixels(*glyph), 4) << e.what << " at " << font->FontSize;
            std::printf("%s at %.0f px: %.0f x %.0f px\n", e.what, font->FontSize, glyph->X1 - glyph->X0,
                        glyph->Y1 - glyph->Y0);
        }
    }
    // The whole name in a frame: no part of it falls back to '?'.
    std::string shown = name;
    emoji::substitute_sequences(shown);
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::Begin("names");
        ImGui::TextUnformatted(shown.c_str());
        ImGui::End();
        ImGui::Render();
    }
    const ImFontGlyph* fallback = panel::g_fonts.regular->FallbackGlyph;
    int fallback_quads = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            fallback_quads += fallback && v.uv.x == fallback->U0 && v.uv.y == fallback->V0;
    EXPECT_EQ(fallback_quads, 0);
}

// A name of 676 different flags (more sequences than a glyph set takes): the atlas bakes
// and stays a size a GPU takes; the flags taken draw as one glyph, the rest as their
// letters, none as '?'.
TEST(ScriptFonts, HundredsOfFlagsStayWithinTheAtlas) {
    std::string flags;
    for (char32_t a = 0x1F1E6; a <= 0x1F1FF; ++a)
        for (char32_t b = 0x1F1E6; b <= 0x1F1FF; ++b)
            for (char32_t c : {a, b}) {
                const char bytes[] = {static_cast<char>(0xF0), static_cast<char>(0x9F), static_cast<char>(0x87),
                                      static_cast<char>(0x80 | (c & 63))};
                flags.append(bytes, 4);
            }
    BakedFonts fonts(flags + "\xF0\x9F\x98\x80");
    ASSERT_TRUE(fonts.baked);
#ifdef _WIN32
    if (panel::g_fonts.regular->FindGlyphNoFallback(0x1F600) == nullptr) GTEST_SKIP() << "no emoji font";
#endif
    EXPECT_LE(fonts.width, 4096);
    EXPECT_LE(fonts.height, 8192);
    std::string shown = flags;
    emoji::substitute_sequences(shown);
    const std::vector<char32_t> drawn = code_points(shown);
    EXPECT_LT(drawn.size(), 2u * 676u) << "no flag composed";
    for (char32_t c : drawn)
        ASSERT_NE(panel::g_fonts.regular->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << std::hex << static_cast<unsigned>(c);
    std::printf("676 flags: %zu code points drawn, atlas %d x %d\n", drawn.size(), fonts.width, fonts.height);
}

// Sequences that no font composes stay as their parts, each drawn as a glyph; text with
// no emoji comes back untouched, and a private code point typed into a text cannot pose
// as a baked sequence.
TEST(ScriptFonts, UncomposedSequencesStayAsTheirParts) {
    const std::string unknown = "\xF0\x9F\xA6\x84\xE2\x80\x8D\xF0\x9F\x8E\xAE";  // U+1F984 U+200D U+1F3AE
    const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
    BakedFonts fonts(unknown + " " + heart + " \xF0\x9F\x98\x80");
    ASSERT_TRUE(fonts.baked);
#ifdef _WIN32
    if (panel::g_fonts.regular->FindGlyphNoFallback(0x1F600) == nullptr) GTEST_SKIP() << "no emoji font";
#endif
    std::string shown = unknown;
    emoji::substitute_sequences(shown);
    EXPECT_EQ(shown, unknown);
    for (char32_t c : code_points(shown))
        EXPECT_NE(panel::g_fonts.regular->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << std::hex << static_cast<unsigned>(c);
    std::string plain = "Stim \xD0\xA1\xD1\x82\xD0\xB8\xD0\xBC #1";
    const std::string before = plain;
    emoji::substitute_sequences(plain);
    EXPECT_EQ(plain, before);
    std::string posing = heart;
    emoji::substitute_sequences(posing);
    ASSERT_EQ(code_points(posing).size(), 1u);
    std::string typed = posing + "x";
    emoji::substitute_sequences(typed);
    EXPECT_NE(typed.substr(0, posing.size()), posing) << "a literal private code point drew as the heart";
}

// Ink heights of one letter per script against the Latin text's, in the fonts as baked:
// Thai U+0E01 against Latin 'x' (both stand on the x-height), and the ideograph U+4E2D and
// the Hangul syllable U+D55C against the capital 'H' (ideographs and syllables fill the
// height of a capital). Within 10% at the title's size; at the list's 16 pixels a glyph's
// bitmap rounds to whole pixels, so a pixel more is allowed there. Thai must also stand on
// the Latin baseline.
TEST(ScriptFonts, OtherScriptsStandAsTallAsLatin) {
    BakedFonts fonts("xH \xE0\xB8\x81 \xE4\xB8\xAD \xED\x95\x9C");
    ASSERT_TRUE(fonts.baked);
    struct Case {
        const char* script;
        ImWchar c, latin;
    };
    const Case cases[] = {{"Thai", 0x0E01, 'x'}, {"CJK", 0x4E2D, 'H'}, {"Hangul", 0xD55C, 'H'}};
    for (const ImFont* font : {panel::g_fonts.regular, panel::g_fonts.title}) {
        for (const auto& c : cases) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(c.c);
            const ImFontGlyph* latin = font->FindGlyphNoFallback(c.latin);
            ASSERT_NE(glyph, nullptr) << c.script;
            ASSERT_NE(latin, nullptr);
            const float h = glyph->Y1 - glyph->Y0, reference = latin->Y1 - latin->Y0;
            std::printf("%4.0f px: %-6s %5.1f px high, Latin '%c' %5.1f px (%.0f%%)\n", font->FontSize, c.script, h,
                        static_cast<char>(c.latin), reference, 100.0f * h / reference);
            const float slack = reference * 0.1f + (font->FontSize < 20 ? 1.0f : 0.0f);
            EXPECT_NEAR(h, reference, slack) << c.script << " at " << font->FontSize;
            if (c.c == 0x0E01) {
                EXPECT_NEAR(glyph->Y1, latin->Y1, 1.0f) << "Thai off the baseline at " << font->FontSize;
            }
        }
    }
}

}  // namespace
