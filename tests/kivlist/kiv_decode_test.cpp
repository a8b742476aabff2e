// The message checks without a socket, and a replay of the fuzzer's seed corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kivlist.h"

extern "C" int kiv_fuzz_one(const unsigned char* data, size_t size);
extern "C" int kiv_exchange_fuzz_one(const unsigned char* data, size_t size);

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

// Replays a fuzzer's seed corpus (and the reproducers kept there) through its harness,
// which aborts on any broken invariant.
int replay_corpus(const char* name, int (*harness)(const unsigned char*, size_t)) {
    const std::filesystem::path corpus = std::filesystem::path(CARVELL_TEST_DATA "/../fuzz/corpus") / name;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        harness(bytes.data(), bytes.size());
        ++files;
    }
    return files;
}

TEST(KivDecode, CorpusReplaysWithoutFaults) { EXPECT_GT(replay_corpus("kiv_messages", kiv_fuzz_one), 0); }

TEST(KivExchange, CorpusReplaysWithoutFaults) { EXPECT_GT(replay_corpus("kiv_exchange", kiv_exchange_fuzz_one), 0); }

}  // namespace
