// Icon decoding: PNG and JPEG only, through libpng and libjpeg-turbo under limits; and the
// worker thread that runs it. The seeds and hostile fixtures come from
// tests/fuzz/make_icon_seeds.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carvell/core/icon_decoder.hpp"
#include "carvell/core/icon_worker.hpp"
#include "carvell/core/state.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes seed(const char* name) { return file_bytes(std::string(CARVELL_TEST_DATA "/../fuzz/corpus/icon/") + name); }
Bytes fixture(const char* name) { return file_bytes(std::string(CARVELL_TEST_DATA "/icons/") + name); }

// The same JPEG with 0xFF fill bytes before its SOI marker.
Bytes with_fill_bytes(Bytes jpeg) {
    jpeg.insert(jpeg.begin(), {0xFF, 0xFF});
    return jpeg;
}

icons::DecodedIcon decode(const Bytes& bytes) { return icons::decode_icon(bytes.data(), bytes.size()); }

void append_u32(Bytes& bytes, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(v >> shift));
}

// PNG's CRC-32 over a chunk's type and data.
std::uint32_t png_crc(const unsigned char* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG that is only a signature and a header: enough for the size checks.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    append_u32(png, width);
    append_u32(png, height);
    png.insert(png.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    append_u32(png, png_crc(png.data() + 12, 17));
    return png;
}

// Start-of-scan markers: outside a marker, entropy-coded data stuffs every 0xFF with a zero.
int count_scans(const Bytes& jpeg) {
    int scans = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) scans += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    return scans;
}

// A valid progressive JPEG with empty refinement scans added until it has `scans` in all.
Bytes jpeg_with_scans(int scans) {
    Bytes jpeg = seed("progressive.jpg");
    const int base = count_scans(jpeg);
    EXPECT_GE(base, 2);
    EXPECT_LE(base, scans);
    jpeg.resize(jpeg.size() - 2);  // drop EOI
    const unsigned char dht[] = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    jpeg.insert(jpeg.end(), std::begin(dht), std::end(dht));
    const unsigned char scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3F, 0x10, 0x00};
    for (int i = base; i < scans; ++i) jpeg.insert(jpeg.end(), std::begin(scan), std::end(scan));
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

const unsigned char* pixel(const icons::DecodedIcon& icon, int x, int y) {
    return icon.rgba.data() + (static_cast<std::size_t>(y) * icon.width + x) * 4;
}

TEST(IconDecoding, EveryPngAndJpegKindDecodesToRgba) {
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"rgba.png", 16, 16}, Case{"grey.png", 9, 7}, Case{"palette.png", 16, 16},
                          Case{"transparent_palette.png", 16, 16}, Case{"grey_alpha.png", 16, 16},
                          Case{"grey16.png", 9, 7}, Case{"rgba16.png", 5, 3}, Case{"interlaced.png", 13, 11},
                          Case{"baseline.jpg", 16, 16}, Case{"progressive.jpg", 16, 16}, Case{"grey.jpg", 9, 7},
                          Case{"cmyk.jpg", 16, 16}}) {
        const icons::DecodedIcon icon = decode(seed(c.name));
        EXPECT_TRUE(icon.ok()) << c.name << ": " << icon.error;
        EXPECT_EQ(icon.width, c.width) << c.name;
        EXPECT_EQ(icon.height, c.height) << c.name;
        EXPECT_EQ(icon.rgba.size(), static_cast<std::size_t>(c.width * c.height * 4)) << c.name;
    }

    // The seeds' gradient: red grows along x, green along y, alpha 200 where the file has it.
    const icons::DecodedIcon rgba = decode(seed("rgba.png"));
    const icons::DecodedIcon rgba16 = decode(seed("rgba16.png"));
    ASSERT_TRUE(rgba.ok() && rgba16.ok());
    EXPECT_EQ(std::vector<int>(pixel(rgba, 15, 0), pixel(rgba, 15, 0) + 4), (std::vector<int>{255, 0, 63, 200}));
    EXPECT_EQ(std::vector<int>(pixel(rgba16, 4, 2), pixel(rgba16, 4, 2) + 4), (std::vector<int>{255, 255, 127, 200}));
    const icons::DecodedIcon grey = decode(seed("grey.png"));
    EXPECT_EQ(std::vector<int>(pixel(grey, 8, 0), pixel(grey, 8, 0) + 4), (std::vector<int>{255, 255, 255, 255}));
    const icons::DecodedIcon palette = decode(seed("transparent_palette.png"));
    bool some_transparent = false;
    for (std::size_t i = 3; i < palette.rgba.size(); i += 4) some_transparent |= palette.rgba[i] == 0;
    EXPECT_TRUE(some_transparent);
    // CMYK comes out as the same colours as the RGB original, within JPEG's loss.
    const icons::DecodedIcon cmyk = decode(seed("cmyk.jpg"));
    const icons::DecodedIcon baseline = decode(seed("baseline.jpg"));
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(pixel(cmyk, 12, 3)[channel], pixel(baseline, 12, 3)[channel], 24) << channel;
    EXPECT_EQ(pixel(cmyk, 12, 3)[3], 255);
}

TEST(IconDecoding, FormatsOtherThanPngAndJpegAreRefusedBeforeAnyDecoder) {
    struct Case {
        Bytes bytes;
        const char* named;
    };
    // A Radiance header, then a run-length scanline header cut off by the end of the data
    // (50 bytes): it once kept the decoder thread looping for ever.
    const Bytes hdr = text_bytes(std::string_view("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n\x02\x02\x00\x10", 50));
    const Case cases[] = {
        {hdr, "Radiance HDR"},
        // 16-bit 1024x1024 grey with no pixels (19 bytes), and its 17-byte colour sibling:
        // both once made the decoder read megabytes past its buffer.
        {text_bytes("P5\n1024 1024\n65535\n"), "PNM"},
        {text_bytes("P6\n1024 1024\n255\n"), "PNM"},
        {seed("rgb.bmp"), "BMP"},
        {seed("palette.gif"), "GIF"},
        {text_bytes(std::string_view("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\4\0\0\0\4\0\0\x08\0\3", 26)), "Photoshop"},
        {text_bytes(std::string_view("\x53\x80\xF6\x34\0\0\0\0", 8)), "PIC"},
        {text_bytes(std::string_view("\0\0\2\0\0\0\0\0\0\0\0\0\0\4\0\4\x20\0", 18)), "unknown"},  // TGA: no signature
        {text_bytes("not an image"), "unknown"},
        {with_fill_bytes(seed("baseline.jpg")), "JPEG signature"},  // fill bytes before SOI
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_EQ(icons::icon_format(c.bytes.data(), c.bytes.size()), icons::IconFormat::Other) << c.named;
        const icons::DecodedIcon icon = decode(c.bytes);
        EXPECT_FALSE(icon.ok()) << c.named;
        EXPECT_TRUE(icon.rgba.empty());
        EXPECT_NE(icon.error.find("only PNG and JPEG"), std::string::npos) << icon.error;
        EXPECT_NE(icon.error.find(c.named), std::string::npos) << icon.error;
    }
    EXPECT_EQ(hdr.size(), 50u);
    EXPECT_EQ(icons::icon_format(seed("rgba.png").data(), 8), icons::IconFormat::Png);
    EXPECT_EQ(icons::icon_format(seed("baseline.jpg").data(), 3), icons::IconFormat::Jpeg);
}

TEST(IconDecoding, HostileShapesAreRefusedByTheDecodersLimits) {
    // Hundreds of empty refinement scans: seconds of decoding without the scan limit.
    const Bytes scans = fixture("empty_scans.jpg");
    ASSERT_FALSE(scans.empty());
    EXPECT_GT(count_scans(scans), 300);
    icons::DecodedIcon icon = decode(scans);
    EXPECT_FALSE(icon.ok());
    EXPECT_NE(icon.error.find("scans"), std::string::npos) << icon.error;
    EXPECT_TRUE(icon.rgba.empty());

    // Pixel data that inflates to 60 MB for a 4 MB picture, then breaks: refused once the
    // picture is full and more data follows, after inflating little more than the picture.
    const Bytes bomb = fixture("inflate_bomb.png");
    ASSERT_FALSE(bomb.empty());
    icon = decode(bomb);
    EXPECT_FALSE(icon.ok());
    EXPECT_NE(icon.error.find("inflates past"), std::string::npos) << icon.error;
    EXPECT_TRUE(icon.rgba.empty());
}

// An icon exported with a colour profile that libpng recognises, by its length and checksums,
// as one known to carry wrong data: libpng's defaults show the picture with a warning, and so
// do we. (The 4x4 red picture's profile is a stand-in whose last bytes were chosen to match
// those checksums.)
TEST(IconDecoding, AKnownIncorrectColourProfileIsAWarningNotARefusal) {
    const Bytes png = fixture("known_incorrect_srgb.png");
    ASSERT_FALSE(png.empty());
    const icons::DecodedIcon icon = decode(png);
    ASSERT_TRUE(icon.ok()) << icon.error;
    EXPECT_EQ(icon.width, 4);
    EXPECT_EQ(icon.height, 4);
    EXPECT_EQ(std::vector<int>(pixel(icon, 3, 3), pixel(icon, 3, 3) + 4), (std::vector<int>{200, 40, 40, 255}));
    EXPECT_NE(icon.warning.find("known incorrect sRGB profile"), std::string::npos) << icon.warning;
    EXPECT_TRUE(decode(seed("rgba.png")).warning.empty());
}

TEST(IconDecoding, JpegHuffmanTableFaultsAreRefused) {
    // Each once made a JPEG decoder read outside its tables.
    const Bytes cases[] = {
        fixture("oversized_table.jpg"),
        fixture("undefined_table.jpg"),
        seed("ac_scan_before_its_table.jpg"),
        seed("oversized_table_first.jpg"),
    };
    for (const Bytes& bytes : cases) {
        ASSERT_FALSE(bytes.empty());
        const icons::DecodedIcon icon = decode(bytes);
        EXPECT_FALSE(icon.ok());
        EXPECT_NE(icon.error.find("broken JPEG"), std::string::npos) << icon.error;
        EXPECT_TRUE(icon.rgba.empty());
    }

    // A progressive DC scan names an AC table it does not use, before any is defined: valid.
    EXPECT_TRUE(decode(seed("progressive.jpg")).ok());
    // The same scan header, with its AC table defined just after it: still refused.
    Bytes late = seed("progressive.jpg");
    late.resize(late.size() - 2);
    const unsigned char scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x02, 0x01, 0x3F, 0x00, 0x00};
    const unsigned char dht[] = {0xFF, 0xC4, 0x00, 0x14, 0x12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    late.insert(late.end(), std::begin(scan), std::end(scan));
    late.insert(late.end(), std::begin(dht), std::end(dht));
    late.insert(late.end(), {0xFF, 0xD9});
    EXPECT_FALSE(decode(late).ok());
}

TEST(IconDecoding, LimitsHoldExactlyAtTheirEdges) {
    const Bytes at_limit = jpeg_with_scans(icons::kMaxJpegScans);
    EXPECT_EQ(count_scans(at_limit), icons::kMaxJpegScans);
    EXPECT_TRUE(decode(at_limit).ok()) << decode(at_limit).error;
    const icons::DecodedIcon over = decode(jpeg_with_scans(icons::kMaxJpegScans + 1));
    EXPECT_NE(over.error.find("scans"), std::string::npos) << over.error;

    // Only the header is there, so a picture within the limits fails later, as broken.
    struct Case {
        std::uint32_t width, height;
        bool too_large;
    };
    for (const Case& c : {Case{1024, 1024, false}, Case{1025, 1024, true}, Case{4096, 256, false},
                          Case{4097, 1, true}, Case{1, 4097, true}, Case{65535, 1, true}}) {
        const icons::DecodedIcon icon = decode(png_header_only(c.width, c.height));
        EXPECT_FALSE(icon.ok());
        EXPECT_EQ(icon.error.find("larger than an icon") != std::string::npos, c.too_large)
            << c.width << "x" << c.height << ": " << icon.error;
    }

    Bytes big = seed("rgba.png");
    big.resize(icons::kMaxIconBytes + 1);
    EXPECT_NE(decode(big).error.find("204800"), std::string::npos);
    big.resize(icons::kMaxIconBytes);  // trailing zeros after IEND: still a picture
    EXPECT_TRUE(decode(big).ok()) << decode(big).error;
}

TEST(IconDecoding, BrokenBytesFailCleanly) {
    const Bytes png = seed("rgba.png");
    const Bytes jpeg = seed("progressive.jpg");
    const std::vector<Bytes> cases = {
        {},
        Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        Bytes(png.begin(), png.begin() + 40),  // cut inside the pixel data
        Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
        Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9},  // a scan before any frame
    };
    for (const Bytes& bytes : cases) {
        const icons::DecodedIcon icon = decode(bytes);
        if (icon.ok()) continue;  // a cut progressive JPEG may still show its first scans
        EXPECT_TRUE(icon.rgba.empty());
        EXPECT_FALSE(icon.error.empty());
    }
    EXPECT_FALSE(icons::decode_icon(nullptr, 0).ok());
    EXPECT_FALSE(decode(cases[1]).ok());
    EXPECT_FALSE(decode(cases[2]).ok());
    EXPECT_FALSE(decode(cases[4]).ok());
}

TEST(IconBytes, GenerationChangesOnlyWhenTheBytesDo) {
    Image image;
    EXPECT_EQ(image.icon_generation, 0u);
    image.setIcon(nullptr, 0);
    EXPECT_EQ(image.icon_generation, 0u);
    image.setIcon("abc", 3);
    EXPECT_EQ(image.icon_generation, 1u);
    image.setIcon("abc", 3);  // stored again by the next exchange
    EXPECT_EQ(image.icon_generation, 1u);
    image.setIcon("abd", 3);
    EXPECT_EQ(image.icon_generation, 2u);
    image.setIcon("abdx", 4);
    EXPECT_EQ(image.icon_generation, 3u);
    image.setIcon(nullptr, 0);
    EXPECT_EQ(image.icon_generation, 4u);
    EXPECT_EQ(image.icon, nullptr);
    image.decode_requested = 4;
    Image moved(std::move(image));
    EXPECT_EQ(moved.icon_generation, 4u);
    EXPECT_EQ(moved.decode_requested, 4u);
    EXPECT_EQ(image.icon_generation, 0u);
}

TEST(IconWorker, DecodesOnItsOwnThreadAndKeepsTheNewestResultPerRecord) {
    icons::IconWorker worker;
    const std::uint64_t decodes_here = icons::decodes_on_this_thread();
    worker.post({1, 1, seed("rgba.png"), "a"});
    worker.post({1, 2, seed("grey.png"), "a"});
    worker.post({2, 7, {'x'}, "b"});
    ASSERT_TRUE(worker.waitIdle());
    EXPECT_EQ(icons::decodes_on_this_thread(), decodes_here);

    std::vector<icons::DecodeResult> results = worker.takeResults();
    ASSERT_EQ(results.size(), 2u);
    for (const icons::DecodeResult& r : results) {
        if (r.server_id == 1) {
            EXPECT_EQ(r.generation, 2u);  // the first request was stale, whether or not it ran
            EXPECT_EQ(r.icon.width, 9);
        } else {
            EXPECT_EQ(r.server_id, 2u);
            EXPECT_FALSE(r.icon.ok());
        }
    }
    EXPECT_TRUE(worker.takeResults().empty());
    EXPECT_GE(worker.decodeCount(), 2u);
}

TEST(IconWorker, StopsPromptlyWithWorkQueued) {
    auto worker = std::make_unique<icons::IconWorker>();
    for (std::uint64_t id = 1; id <= 20; ++id) worker->post({id, 1, fixture("empty_scans.jpg"), "x"});
    worker.reset();  // joins after the decode in hand; the queue is dropped
    SUCCEED();
}

}  // namespace
