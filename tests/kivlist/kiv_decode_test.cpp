// The message checks without a socket, and a replay of the fuzzer's seed corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kivlist.h"

extern "C" int kiv_fuzz_one(const unsigned char* data, size_t size);

namespace {

TEST(KivDecode, MessageCompleteness) {
    const unsigned char partial[] = {10, 0, 0};
    EXPECT_EQ(kivMessageMissing(partial, 3), 1);
    const unsigned char header[] = {10, 0, 0, 0, 1};
    EXPECT_EQ(kivMessageMissing(header, 5), 5);
    const unsigned char tiny[] = {2, 0, 0, 0};
    EXPECT_EQ(kivMessageMissing(tiny, 4), 0);
    const unsigned char huge[] = {0x01, 0x20, 0x03, 0x00};  // 204801
    EXPECT_EQ(kivMessageMissing(huge, 4), -1);
}

TEST(KivDecode, CorpusReplaysWithoutFaults) {
    const std::filesystem::path corpus = CARVELL_TEST_DATA "/../fuzz/corpus/kiv_messages";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        kiv_fuzz_one(bytes.data(), bytes.size());
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
