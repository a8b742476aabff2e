#pragma once
// A disk that fills up, for the tests of saving. On Linux the test lowers its own file
// size limit (with SIGXFSZ ignored, writes past it fail with EFBIG, as on a full disk).
// Windows has no such limit of its own: under Wine the test program is started with the
// limit already set (scripts/windows runs it under prlimit and names the limit in
// CARVELL_TEST_FILE_SIZE_LIMIT), and the test is skipped otherwise.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

class FileSizeLimit {
public:
    // The limit in bytes, or nothing when it cannot be set here.
    static std::optional<std::uint64_t> available(std::uint64_t wanted) {
#ifdef _WIN32
        (void)wanted;
        const char* set = std::getenv("CARVELL_TEST_FILE_SIZE_LIMIT");
        if (!set || !*set) return std::nullopt;
        return std::strtoull(set, nullptr, 10);
#else
        return wanted;
#endif
    }

    explicit FileSizeLimit(std::uint64_t bytes) {
#ifndef _WIN32
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
#else
        (void)bytes;
#endif
    }
    ~FileSizeLimit() {
#ifndef _WIN32
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_old_handler);
#endif
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
#ifndef _WIN32
    rlimit m_saved{};
    void (*m_old_handler)(int) = SIG_DFL;
#endif
};
