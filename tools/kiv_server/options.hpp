#pragma once
#include <optional>
#include <string>

#include "kiv_messages.hpp"

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 17017;  // 0 picks a free port (printed on start)
    std::string cert_file;
    std::string key_file;
    kiv::ServerInfo info;
    int delay_ms = 0;          // wait this long after the request before answering
    std::size_t chunk = 0;     // send the listing in writes (TLS records) of this many bytes; 0: one write
    bool tls() const { return !cert_file.empty(); }
};

// Parses the command line; on error returns nothing and fills error. help is set for --help.
std::optional<ServerOptions> parse_options(int argc, char** argv, std::string& error, bool& help);
const char* usage_text();
