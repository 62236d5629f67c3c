// The fault of the test builds faulty_launcher and faulty_driver: the real launcher (or driver)
// that fails at the point of its start a test names, after everything its start-up does before
// its window. The environment chooses it, and only these builds read it:
//
//   CORVANTHE_FAULT=crash        an invalid memory access (SIGSEGV; an access violation on
//                                Windows), as a fault in window or renderer set-up would be
//   CORVANTHE_FAULT=exit:N       an ordinary end with exit code N
//   CORVANTHE_FAULT_AFTER=FILE   first waits until FILE exists, so that a test can end other
//                                processes before the fault; a file never made is a hang
//
// Unset, the build runs as the launcher does.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.h"

namespace qv::launcher {

void failAsTestAsks() {
    const char* kind = std::getenv("CORVANTHE_FAULT");
    if (kind == nullptr || *kind == '\0') return;
    if (const char* after = std::getenv("CORVANTHE_FAULT_AFTER")) {
        logInfo("fault: waiting for %s", after);
        std::error_code ec;
        while (!std::filesystem::exists(after, ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    logInfo("fault: %s", kind);
    std::fflush(nullptr);
    if (std::strcmp(kind, "crash") == 0) {
        // A checked build's sanitizers would catch the fault first and end the program their
        // own way: the system's default answer comes back first, and the address is none they
        // look at (not null). Read through a volatile pointer, the compiler keeps the store,
        // which the system answers with SIGSEGV or an access violation, as a real fault.
        std::signal(SIGSEGV, SIG_DFL);
        static int* volatile nowhere = reinterpret_cast<int*>(64);
        *nowhere = 1;
    }
    if (std::strncmp(kind, "exit:", 5) == 0) std::_Exit(std::atoi(kind + 5));
}

} // namespace qv::launcher
