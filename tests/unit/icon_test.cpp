// Icon decoding with bounded work, and the worker thread that runs it. The hostile
// fixtures come from tests/fuzz/make_icon_seeds.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "icon_decoder.hpp"
#include "icon_worker.hpp"
#include "state.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes seed(const char* name) { return file_bytes(std::string(CARVELL_TEST_DATA "/../fuzz/corpus/icon/") + name); }
Bytes fixture(const char* name) { return file_bytes(std::string(CARVELL_TEST_DATA "/icons/") + name); }

icons::DecodedIcon decode(const Bytes& bytes) { return icons::decode_icon(bytes.data(), bytes.size()); }

// A PNG that is only a signature and a header: enough for the size checks.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<unsigned char>(v >> shift));
    png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // 8-bit RGBA, then a CRC nobody checks
    return png;
}

// A valid progressive JPEG with empty refinement scans added until it has `scans` in all.
Bytes jpeg_with_scans(int scans) {
    Bytes jpeg = seed("progressive.jpg");
    const int base = icons::count_jpeg_scans(jpeg.data(), jpeg.size());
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

TEST(IconDecoding, EveryFormatOfTheSeedsDecodes) {
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"rgba.png", 16, 16}, Case{"grey.png", 9, 7}, Case{"palette.png", 16, 16},
                          Case{"interlaced.png", 13, 11}, Case{"baseline.jpg", 16, 16}, Case{"progressive.jpg", 16, 16},
                          Case{"rgb.bmp", 16, 16}, Case{"palette.gif", 16, 16}}) {
        const icons::DecodedIcon icon = decode(seed(c.name));
        EXPECT_TRUE(icon.ok()) << c.name << ": " << icon.error;
        EXPECT_EQ(icon.width, c.width) << c.name;
        EXPECT_EQ(icon.height, c.height) << c.name;
        EXPECT_EQ(icon.rgba.size(), static_cast<std::size_t>(c.width * c.height * 4)) << c.name;
    }
}

TEST(IconDecoding, HostileShapesAreRefusedByTheirBoundBeforeDecoding) {
    // Hundreds of empty refinement scans: seconds of decoding without the scan limit.
    const Bytes scans = fixture("empty_scans.jpg");
    ASSERT_FALSE(scans.empty());
    EXPECT_GT(icons::count_jpeg_scans(scans.data(), scans.size()), 300);
    icons::DecodedIcon icon = decode(scans);
    EXPECT_FALSE(icon.ok());
    EXPECT_NE(icon.error.find("scans"), std::string::npos) << icon.error;
    EXPECT_TRUE(icon.rgba.empty());

    // Pixel data that inflates to 60 MB for a 4 MB picture, then breaks: refused after
    // inflating at most the picture's size.
    const Bytes bomb = fixture("inflate_bomb.png");
    ASSERT_FALSE(bomb.empty());
    EXPECT_FALSE(icons::png_inflates_within_bound(bomb.data(), bomb.size()));
    icon = decode(bomb);
    EXPECT_FALSE(icon.ok());
    EXPECT_NE(icon.error.find("inflate"), std::string::npos) << icon.error;
}

// The same JPEG with 0xFF fill bytes before its SOI marker, which the decoder accepts.
Bytes with_fill_bytes(Bytes jpeg) {
    jpeg.insert(jpeg.begin(), {0xFF, 0xFF});
    return jpeg;
}

TEST(IconDecoding, JpegHuffmanTableFaultsAreRefusedBeforeDecoding) {
    // Each made the JPEG decoder read outside its tables: the oversized table crashed it on
    // every run, the missing ones when its heap held the wrong leftovers.
    struct Case {
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {fixture("oversized_table.jpg"), "more than 256 codes"},
        {fixture("undefined_table.jpg"), "not defined"},
        {seed("ac_scan_before_its_table.jpg"), "not defined"},  // the fuzzer's find: defined one scan too late
        {with_fill_bytes(fixture("oversized_table.jpg")), "more than 256 codes"},  // the decoder skips them
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty());
        EXPECT_NE(icons::survey_jpeg(c.bytes.data(), c.bytes.size()).fault.find(c.reason), std::string::npos);
        const icons::DecodedIcon icon = decode(c.bytes);
        EXPECT_FALSE(icon.ok());
        EXPECT_NE(icon.error.find(c.reason), std::string::npos) << icon.error;
    }

    // A progressive DC scan names an AC table it does not use, before any is defined: valid.
    const Bytes progressive = seed("progressive.jpg");
    EXPECT_EQ(icons::survey_jpeg(progressive.data(), progressive.size()).fault, "");
    // The same scan header, with its AC table defined just after it: still refused.
    Bytes late = seed("progressive.jpg");
    late.resize(late.size() - 2);
    const unsigned char scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x02, 0x01, 0x3F, 0x00, 0x00};
    const unsigned char dht[] = {0xFF, 0xC4, 0x00, 0x14, 0x12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    late.insert(late.end(), std::begin(scan), std::end(scan));
    late.insert(late.end(), std::begin(dht), std::end(dht));
    late.insert(late.end(), {0xFF, 0xD9});
    EXPECT_NE(decode(late).error.find("not defined"), std::string::npos) << decode(late).error;
}

TEST(IconDecoding, LimitsHoldExactlyAtTheirEdges) {
    const Bytes at_limit = jpeg_with_scans(icons::kMaxJpegScans);
    EXPECT_EQ(icons::count_jpeg_scans(at_limit.data(), at_limit.size()), icons::kMaxJpegScans);
    EXPECT_TRUE(decode(at_limit).ok()) << decode(at_limit).error;
    EXPECT_FALSE(decode(jpeg_with_scans(icons::kMaxJpegScans + 1)).ok());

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
