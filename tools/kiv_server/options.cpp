/*
 * Turns the command line into a ServerOptions, or into an error text for the caller to print.
 * parse_options starts from the struct's defaults and walks the arguments as name and value pairs,
 * so an option given twice keeps its last value. Numbers go through parse_number and the icon
 * through read_file, and the first bad argument ends parsing. Checks that need the whole set, the
 * certificate and key pair and the size of the built listing, run after the loop.
 */
#include "options.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "kivlist.h"

// The defaults quoted here repeat the initializers in ServerOptions and kiv::ServerInfo, so change
// both together.
const char* usage_text() {
    return "usage: kiv_server [options]\n"
           "  --bind ADDR          IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port N             TCP port, 0 for any free one (default 17017)\n"
           "  --name TEXT          server name\n"
           "  --description TEXT   description shown by the launcher\n"
           "  --news TEXT          news text\n"
           "  --icon FILE          icon picture (PNG or JPEG)\n"
           "  --players N          current players (0-65535)\n"
           "  --max-players N      player limit (0-65535)\n"
           "  --version N          protocol version (default 11; 10 or less is unsupported)\n"
           "  --netver TEXT        network version string (default 1.0)\n"
           "  --tls-cert FILE      serve over TLS 1.2 with this PEM certificate (chain)\n"
           "  --tls-key FILE       and this PEM private key\n"
           "  --delay-ms N         answer N ms after the request (0-60000), like a distant server\n"
           "  --chunk-bytes N      send the listing in pieces of N bytes (each a TLS record), 0 = whole\n";
}

namespace {

// Accepts plain decimal digits only, because strtoull alone would skip leading spaces and turn
// "-1" into a huge value. errno is cleared first since strtoull sets it on overflow but never
// resets it. out may be written even on failure: "65536" with max 65535 stores 65536 and returns
// false.
bool parse_number(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

// Binary mode keeps Windows from translating bytes of the picture that look like line ends. An
// empty file succeeds with an empty vector.
bool read_file(const std::string& path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

std::optional<ServerOptions> parse_options(int argc, char** argv, std::string& error, bool& help) {
    ServerOptions options;
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before the value check because help takes no value. It leaves error untouched, so
        // the caller must look at help first.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = arg.rfind("--", 0) == 0 ? "option " + arg + " needs a value" : "unknown argument " + arg;
            return std::nullopt;
        }
        // Steps past the value so that the loop's own ++i lands on the next name. The value is
        // taken as it stands, even when it begins with "--".
        const std::string value = argv[++i];
        unsigned long long number = 0;
        if (arg == "--bind") {
            options.bind = value;
        } else if (arg == "--port") {
            if (!parse_number(value, 65535, number)) {
                error = "--port must be a number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
            options.port = static_cast<int>(number);
        } else if (arg == "--name") {
            options.info.name = value;
        } else if (arg == "--description") {
            options.info.description = value;
        } else if (arg == "--news") {
            options.info.news = value;
        } else if (arg == "--icon") {
            if (!read_file(value, options.info.icon)) {
                error = "cannot read the icon file '" + value + "'";
                return std::nullopt;
            }
        } else if (arg == "--players" || arg == "--max-players") {
            if (!parse_number(value, 65535, number)) {
                error = arg + " must be a number from 0 to 65535, not '" + value + "'";
                return std::nullopt;
            }
            (arg == "--players" ? options.info.players : options.info.max_players) = static_cast<std::uint16_t>(number);
        } else if (arg == "--version") {
            // The limit keeps the cast below from wrapping: 4294967296 would become 0. Versions of
            // 10 or less pass, and serve_connection then closes after the first message.
            if (!parse_number(value, std::numeric_limits<std::uint32_t>::max(), number)) {
                error = "--version must be a number from 0 to 4294967295, not '" + value + "'";
                return std::nullopt;
            }
            options.info.version = static_cast<std::uint32_t>(number);
        } else if (arg == "--netver") {
            options.info.netver = value;
        } else if (arg == "--tls-cert") {
            options.cert_file = value;
        } else if (arg == "--delay-ms") {
            if (!parse_number(value, 60000, number)) {
                error = "--delay-ms must be a number from 0 to 60000, not '" + value + "'";
                return std::nullopt;
            }
            options.delay_ms = static_cast<int>(number);
        } else if (arg == "--chunk-bytes") {
            if (!parse_number(value, KIV_MAX_MESSAGE, number)) {
                error = "--chunk-bytes must be a number from 0 to " + std::to_string(KIV_MAX_MESSAGE) + ", not '" + value + "'";
                return std::nullopt;
            }
            options.chunk = static_cast<std::size_t>(number);
        } else if (arg == "--tls-key") {
            options.key_file = value;
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // True when exactly one of the two is set. ServerOptions::tls() looks at the certificate alone
    // and relies on this check for the key.
    if (options.cert_file.empty() != options.key_file.empty()) {
        error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }
    // Builds the listing once just to measure it, so an oversized one stops the start instead of
    // failing for each client.
    if (kiv::listing_message(options.info).size() > KIV_MAX_MESSAGE) {
        error = "the listing (name, texts and icon) exceeds the protocol's limit of " +
                std::to_string(KIV_MAX_MESSAGE) + " bytes";
        return std::nullopt;
    }
    return options;
}
