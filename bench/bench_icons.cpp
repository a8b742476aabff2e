// What one icon costs the decoder thread: refused ones (other formats, and the hostile
// shapes the limits stop) beside small valid ones for scale.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "carvell/core/icon_decoder.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened yields an empty vector, which decode() reports as missing input.
Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes text(std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); }

void decode(benchmark::State& state, const Bytes& icon) {
    if (icon.empty()) {
        state.SkipWithError("missing input");
        return;
    }
    std::string outcome;
    for (auto _ : state) {
        const icons::DecodedIcon decoded = icons::decode_icon(icon.data(), icon.size());
        benchmark::DoNotOptimize(decoded.rgba.data());
        // The last pass's outcome becomes the label, so a result shows whether its time is for a
        // decoded icon or a refusal, and why.
        outcome = decoded.ok() ? "decoded" : decoded.error;
    }
    state.SetLabel(outcome.substr(0, 60));
}

const std::string kData = CARVELL_TEST_DATA;

}  // namespace

// The length is explicit because the data holds a zero byte, where a view built from the bare
// literal would end: 11 + 23 + 1 + 11 bytes of header lines, then 4 of data, make 50.
BENCHMARK_CAPTURE(decode, hdr_50_bytes,
                  text(std::string_view("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n\x02\x02\x00\x10", 50)));
// Only a header, 3 + 10 + 6 bytes: it announces 1024 x 1024 samples of two bytes, about 2 MB, and
// no pixel follows.
BENCHMARK_CAPTURE(decode, pgm_19_bytes, text("P5\n1024 1024\n65535\n"));
BENCHMARK_CAPTURE(decode, ppm_17_bytes, text("P6\n1024 1024\n255\n"));
// The captured arguments are evaluated on each call of decode(), ahead of its timed loop, so
// reading the file is not part of the measured time.
BENCHMARK_CAPTURE(decode, bmp_16x16, file_bytes(kData + "/../fuzz/corpus/icon/rgb.bmp"));
BENCHMARK_CAPTURE(decode, jpeg_400_empty_scans_1024px, file_bytes(kData + "/icons/empty_scans.jpg"));
BENCHMARK_CAPTURE(decode, png_inflate_bomb_1024px, file_bytes(kData + "/icons/inflate_bomb.png"));
BENCHMARK_CAPTURE(decode, jpeg_oversized_huffman_table, file_bytes(kData + "/icons/oversized_table.jpg"));
BENCHMARK_CAPTURE(decode, jpeg_undefined_huffman_table, file_bytes(kData + "/icons/undefined_table.jpg"));
BENCHMARK_CAPTURE(decode, png_rgba_16x16, file_bytes(kData + "/../fuzz/corpus/icon/rgba.png"));
BENCHMARK_CAPTURE(decode, jpeg_progressive_16x16, file_bytes(kData + "/../fuzz/corpus/icon/progressive.jpg"));
BENCHMARK_CAPTURE(decode, png_demo_icon, file_bytes(kData + "/../../tools/kiv_server/demo/harbour.png"));

BENCHMARK_MAIN();
