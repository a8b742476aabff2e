// Writes log lines for the logger test: "shape", "threads", or "rotate FILE COUNT" (COUNT
// lines of 300 bytes, to the console and to FILE).
#include <cstdlib>
#include <string>
#include <thread>

#include "carvell/core/logger.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "shape";
    if (mode == "rotate" && argc > 3) {
        logger::init("MAIN", argv[2]);
        const std::string padding(250, 'r');
        const long count = std::atol(argv[3]);
        for (long i = 0; i < count; ++i) logger::debug("line {} {}", i, padding);
        return 0;
    }
    logger::init("MAIN");
    if (mode == "shape") {
        logger::debug("got listing {}:{} - {}/{} players, version {}", "1.2.3.4", "17017", "3", "32", "11");
        logger::warn("Config version is outdated ({}) consider updating to ({})", "0.9", "1.0.0");
        logger::err("failed updating Kiv listing for {}:{}", "1.2.3.4", "17017");
        return 0;
    }
    const std::string padding(200, 'x');
    auto writer = [&](const char* who) {
        for (int i = 0; i < 1000; ++i) logger::debug("{} line {} {}", who, i, padding);
    };
    std::thread poller(writer, "poller");
    writer("ui");
    poller.join();
    return 0;
}
