// Writing launcher.config.json: the time to save a 10 MB document through the store
// (text, temporary file, flush, rename), for a wide list of servers and for a document
// that nests as deep as the store allows all the way through. Both must grow linearly
// with the document's size; bytes_per_second tells. Reading a list of 10,000 and
// 100,000 servers at start (parse, checks, duplicates, records) must grow linearly too:
// 100,000 in well under 2 seconds.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "carvell/core/config.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/state.hpp"

namespace {

constexpr std::size_t kTargetBytes = 10u * 1024 * 1024;

std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "carvell_bench_config.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Server entries as the add dialog writes them, with long descriptions, until the
// text reaches about target bytes.
json wide_document(std::size_t target) {
    json servers = json::array();
    std::size_t bytes = 0;
    for (std::size_t i = 0; bytes < target; ++i) {
        json entry{{"name", "Server " + std::to_string(i)},
                   {"ip", "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256)},
                   {"port", "17017"},
                   {"desc", std::string(400, 'd')},
                   {"netver", ""},
                   {"players", ""},
                   {"max_players", ""},
                   {"version", ""},
                   {"account", {{"username", "player"}, {"password", std::string(60, 'p')}}},
                   {"settings", {{"laa", true}, {"hash_warning", false}}}};
        bytes += entry.dump(4).size() + 8;
        servers.push_back(std::move(entry));
    }
    return json{{"version", "1.0.0"}, {"servers", std::move(servers)}};
}

// Chains of arrays as deep as the store allows, side by side, until about target bytes.
json deep_document(std::size_t target) {
    json chains = json::array();
    std::size_t bytes = 0;
    const std::size_t depth = kMaxConfigDepth - 2;  // the top object and the array hold them
    while (bytes < target) {
        json chain = "leaf";
        for (std::size_t level = 0; level < depth; ++level) chain = json::array({std::move(chain)});
        bytes += chain.dump(4).size();
        chains.push_back(std::move(chain));
    }
    return json{{"version", "1.0.0"}, {"chains", std::move(chains)}};
}

void save_document(benchmark::State& state, const json& document) {
    const auto folder = make_folder();
    const auto file = folder / "launcher.config.json";
    std::ofstream(file) << "{}";
    ConfigManager store(file.string());
    store.reset(document);
    std::size_t written = 0;
    for (auto _ : state) {
        if (!store.save()) state.SkipWithError(store.lastError().c_str());
        written = std::filesystem::file_size(file);
    }
    state.counters["file_MB"] = static_cast<double>(written) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void BM_SaveWide10MB(benchmark::State& state) {
    static const json document = wide_document(kTargetBytes);
    save_document(state, document);
}

void BM_SaveDeep10MB(benchmark::State& state) {
    static const json document = deep_document(kTargetBytes);
    save_document(state, document);
}

// A list of count distinct servers as the add dialog writes them, with a login each.
json list_of(std::size_t count) {
    json servers = json::array();
    for (std::size_t i = 0; i < count; ++i)
        servers.push_back({{"name", "Server " + std::to_string(i)},
                           {"ip", "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                                      std::to_string(i % 256)},
                           {"port", std::to_string(17017 + i / 16777216)},
                           {"account", {{"username", "player"}}}});
    json document = default_config_document();
    document["servers"] = std::move(servers);
    return document;
}

void BM_LoadServers(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto folder = make_folder();
    const auto file = folder / "launcher.config.json";
    std::ofstream(file) << list_of(count).dump();  // 100,000 entries stay under the 16 MB limit
    for (auto _ : state) {
        g_servers.clear();
        ConfigManager store(file.string());
        read_config_into_state(store);
        if (g_servers.size() != count) state.SkipWithError("not every server was loaded");
    }
    state.counters["servers"] = static_cast<double>(count);
    g_servers.clear();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(BM_LoadServers)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWide10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDeep10MB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
