// Writes a few log lines for the logger test: "shape" or "threads".
#include <string>
#include <thread>

#include "carvell/core/logger.hpp"

int main(int argc, char** argv) {
    logger::init("MAIN");
    const std::string mode = argc > 1 ? argv[1] : "shape";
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
