// The POSIX side of the platform helpers: native byte names, real processes started through
// startProcess (the child program report_args_child writes back what it received), the own
// path, permissions and the file manager.
#include "base/platform.h"
#include "base/platform_os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../support/temp_dir.h"

// The real process environment, handed unchanged to posix_spawn in the broken-pipe test so the
// child sees the same variables as this test.
extern char** environ;

namespace fs = std::filesystem;
using namespace qv::launcher;
using namespace std::chrono_literals;

namespace {

// A TempDir whose folder name starts with "platform_test-"; every test that needs a scratch folder
// makes one.
class TempFolder : public qv::launcher::test::TempDir {
  public:
    TempFolder() : TempDir("platform_test-") {}
};

// CORVANTHE_BINARY_DIR is a build-time macro, so the child is found wherever the suite is run
// from. The child writes its report file into its working folder.
fs::path childProgram() {
    return fs::path(CORVANTHE_BINARY_DIR) / "report_args_child";
}

// Turns each pair of hex digits into one byte, e.g. "4142" becomes "AB". A trailing odd digit is
// dropped because the loop needs i + 1 < size, and std::stoi throws on a non-hex pair. Hex lets
// spaces, newlines and any bytes survive the child's one-line-per-value report.
std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// One field per report key. "arg" and "fd" repeat and are kept in the order the child wrote them;
// sigpipe stays as plain text such as "default".
struct ChildReport {
    std::vector<std::string> argv;
    std::string cwd;
    long pid = 0;
    long pgid = 0;
    std::vector<int> fds;
    std::string self;
    std::string sigpipe;
};

// Waits for the child's report in its working folder; false when none arrives in time.
bool readReport(const fs::path& folder, ChildReport& report,
                std::chrono::milliseconds timeout = 10s) {
    const fs::path file = folder / "report";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file's existence is the only signal; it is polled every 5 ms until the deadline.
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Each line is "key value", split at the first space. A line with no space gets an empty
        // value, and unknown keys are skipped.
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "arg") report.argv.push_back(unhex(value));
        if (key == "cwd") report.cwd = unhex(value);
        if (key == "pid") report.pid = std::stol(value);
        if (key == "pgid") report.pgid = std::stol(value);
        if (key == "fd") report.fds.push_back(std::stoi(value));
        if (key == "self") report.self = unhex(value);
        if (key == "sigpipe") report.sigpipe = value;
    }
    return true;
}

// The standard descriptors this test process has; a child may hold these and nothing else.
std::vector<int> ownStandardDescriptors() {
    std::vector<int> fds;
    // F_GETFD fails with -1 on a closed descriptor, so only 0, 1 and 2 that are really open are
    // listed. The child's list must match exactly, so any extra inherited descriptor fails the
    // test.
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
    }
    return fds;
}

} // namespace

// Each string breaks UTF-8 in a different way, and all must throw filesystem_error with
// illegal_byte_sequence rather than come back converted.
TEST(Utf8Paths, NativeNamesThatAreNoUtf8AreRejected) {
    // Native names here are bytes, so a path can hold what no UTF-8 text is.
    for (const std::string text : {"\x80", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        try {
            toUtf8(fs::path(text));
            // Reached only when toUtf8 returned normally.
            ADD_FAILURE() << "accepted";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(std::errc::illegal_byte_sequence));
        }
    }
}

TEST(StartProcess, ChildReceivesExactlyItsArgumentsFolderAndNothingMore) {
    TempFolder temp;
    // The space and the two-byte "ü" check that the working folder reaches the child unaltered.
    const fs::path work = temp.path() / "work folder \xC3\xBC";
    fs::create_directories(work);
    // Values that a quoting or escaping step could change: whitespace, quotes, trailing
    // backslashes, an empty string and a newline. Each must arrive byte for byte.
    const std::vector<std::string> arguments = {
        "two words",
        "tab\there",
        "say \"hi\"",
        "back\\slash\\",
        "trail \\\"\\",
        "",
        "Gr\u00fc\u00dfe \U0001F600", // narrow literals are UTF-8 here
        "line\nbreak",
        "--updated",
    };

    // A descriptor that a careless library might open without close-on-exec.
    const int leaked = open("/dev/null", O_RDONLY);
    // At least 3, so it is a new descriptor rather than one of the standard ones the child may
    // keep.
    ASSERT_GE(leaked, 3);
    std::string error = "untouched";
    const bool started = startProcess(childProgram(), arguments, work, error);
    close(leaked);
    ASSERT_TRUE(started) << error;
    // A successful start must leave the error text as it was.
    EXPECT_EQ(error, "untouched");

    ChildReport report;
    ASSERT_TRUE(readReport(work, report));
    // The child's argv[0] is the program path, so it has one entry more than the arguments given.
    ASSERT_EQ(report.argv.size(), arguments.size() + 1);
    EXPECT_EQ(report.argv[0], childProgram().string());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(report.argv[i + 1], arguments[i]) << "argument " << i;
    }
    // Compared with the canonical path, because the child reports its resolved working folder.
    EXPECT_EQ(report.cwd, fs::canonical(work).string());
    // pgid equal to pid means the child leads a process group of its own, and that group differs
    // from this test's.
    EXPECT_EQ(report.pgid, report.pid) << "not in a process group of its own";
    EXPECT_NE(report.pgid, static_cast<long>(getpgrp()));
    EXPECT_EQ(report.fds, ownStandardDescriptors());

    // Nobody waits for the child, yet it does not linger as a zombie once it has ended.
    const fs::path proc = "/proc/" + std::to_string(report.pid);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // /proc/<pid> stays while the ended child is a zombie and goes only once it is reaped.
    while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(fs::exists(proc)) << "child was not collected";
}

TEST(StartProcess, TheChildGetsTheDefaultForABrokenPipeThatTheLauncherIgnores) {
    TempFolder temp;
    struct sigaction before {};
    // SIGPIPE's disposition is saved first and restored on the next lines, so later tests run with
    // the one they started with.
    sigaction(SIGPIPE, nullptr, &before);
    ignoreBrokenPipe();
    std::string error;
    const bool started = startProcess(childProgram(), {}, temp.path(), error);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(started) << error;
    // The parent still ignores SIGPIPE after the start; only the child reports the default.
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ChildReport report;
    ASSERT_TRUE(readReport(temp.path(), report));
    EXPECT_EQ(report.sigpipe, "default");
}

TEST(IgnoreBrokenPipe, ALogLineToAGoneReaderDoesNotEndTheProgram) {
    TempFolder temp;
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignored" : "default");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // With no reader left, a write to the pipe raises SIGPIPE or, when that is ignored, fails
        // with EPIPE.
        close(ends[0]); // the reader has gone
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        const std::string program = (fs::path(CORVANTHE_BINARY_DIR) / "log_to_pipe_child").string();
        const std::string folder = temp.path().string();
        const char* mode = ignore ? "ignore" : "default";
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                              const_cast<char*>(mode), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end after the spawn so that only the child holds the pipe.
        close(ends[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (ignore) {
            // Ignoring SIGPIPE lets the child exit 0, and its log holds the line written after the
            // failed write. With the default it is killed by SIGPIPE instead.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::ifstream log(temp.path() / "latest.log");
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            EXPECT_NE(text.find("the second line"), std::string::npos) << text;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        }
    }
}

TEST(StartProcess, RelativeProgramIsFoundFromTheLaunchersFolderNotTheWorkingFolder) {
    TempFolder temp;
    const fs::path before = fs::current_path();
    // The test's working folder is the binary folder only for the start and is restored right
    // after. The child's working folder is the temp folder, which holds no such program, so a
    // lookup made there would fail.
    fs::current_path(CORVANTHE_BINARY_DIR);
    std::string error;
    const bool started = startProcess("report_args_child", {}, temp.path(), error);
    fs::current_path(before);
    ASSERT_TRUE(started) << error;

    ChildReport report;
    ASSERT_TRUE(readReport(temp.path(), report));
    // argv[0] stays the name as given, while self is the full resolved path.
    EXPECT_EQ(report.argv, std::vector<std::string>{"report_args_child"});
    EXPECT_EQ(report.self, fs::canonical(childProgram()).string());
}

TEST(StartProcess, RefusedStartsNameTheProgramAndTheSystemError) {
    TempFolder temp;
    const fs::path notExecutable = temp.path() / "readme.txt";
    std::ofstream(notExecutable) << "not a program\n";
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path noFormat = temp.path() / "text.exe";
    std::ofstream(noFormat) << "not a program either\n";
    fs::permissions(noFormat, fs::perms::owner_all);
    const fs::path noInterpreter = temp.path() / "script";
    std::ofstream(noInterpreter) << "#!/no/such/interpreter\n";
    fs::permissions(noInterpreter, fs::perms::owner_all);
    // cases binds argument as a reference, so x and tooLong must outlive the table.
    const std::string x = "x";
    const std::string tooLong(200000, 'a'); // beyond the kernel's limit for one argument

    // refused: the file itself is no program the system runs, so a later start fails too.
    const struct {
        fs::path program;
        fs::path folder;
        const std::string& argument;
        std::string error;
        bool refused;
    } cases[] = {
        {temp.path() / "game" / "corvanthe.exe", temp.path(), x,
         "could not start corvanthe.exe (error " + std::to_string(ENOENT) + ")", true},
        {childProgram(), temp.path() / "missing folder", x,
         "could not start report_args_child (error " + std::to_string(ENOENT) + ")", true},
        {notExecutable, temp.path(), x,
         "could not start readme.txt (error " + std::to_string(EACCES) + ")", true},
        {noFormat, temp.path(), x,
         "could not start text.exe (error " + std::to_string(ENOEXEC) + ")", true},
        {noInterpreter, temp.path(), x,
         "could not start script (error " + std::to_string(ENOENT) + ")", true},
        {childProgram(), temp.path(), tooLong,
         "could not start report_args_child (error " + std::to_string(E2BIG) + ")", false},
    };
    for (const auto& c : cases) {
        // Prefilled so the check shows the error is replaced rather than appended to.
        std::string error = "earlier text";
        // Starts opposite to the expected value, so a passing check shows startProcess wrote
        // refused. The too-long argument case is not refused: the program itself is fine.
        bool refused = !c.refused;
        // The error names only the file name, not the full path, with the errno value.
        EXPECT_FALSE(startProcess(c.program, {c.argument}, c.folder, error, &refused));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(refused, c.refused) << c.error;
    }
}

TEST(StartProcess, ArgumentThatIsNotUtf8ThrowsBeforeAnythingStarts) {
    TempFolder temp;
    std::string error = "untouched";
    // The second argument has a byte that is no UTF-8, so the call throws before anything runs.
    EXPECT_THROW(startProcess(childProgram(), {"fine", "bad\xFF"}, temp.path(), error),
                 fs::filesystem_error);
    EXPECT_EQ(error, "untouched");
    // Given time to write one, no report appears, so no child ran.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(temp.path() / "report"));
}

TEST(SelfPath, ComesBackWholeBeyondTheFirstBufferSize) {
    // selfPath must match the kernel's own link for this process.
    EXPECT_EQ(selfPath(), fs::canonical("/proc/self/exe"));

    TempFolder temp;
    fs::path deep = temp.path();
    // Each step adds 92 bytes (90 letters and a two-byte "é") until the folder passes 1500 bytes.
    for (int i = 0; deep.native().size() <= 1500; ++i) {
        deep /= std::string(90, static_cast<char>('a' + i % 26)) + "\xC3\xA9";
    }
    fs::create_directories(deep);
    const fs::path program = deep / "launcher";
    fs::copy_file(childProgram(), program);
    // The program path is over 1024 bytes, so a reader that stopped at that size would cut the
    // path short.
    ASSERT_GT(program.native().size(), 1024u);

    std::string error;
    ASSERT_TRUE(startProcess(program, {}, deep, error)) << error;
    ChildReport report;
    ASSERT_TRUE(readReport(deep, report));
    EXPECT_EQ(report.self, fs::canonical(program).string());
}

TEST(SelfPath, StaysTheStartNameAfterTheFileIsMovedAside) {
    // Self-update renames the running file to ".old"; the launcher must still restart and
    // hash the file under its own name.
    TempFolder temp;
    const fs::path program = temp.path() / "launcher";
    fs::copy_file(childProgram(), program);
    // Set in this process so the child inherits it; the child renames its own file by appending
    // the value. It is unset right after the start so no later child gets it.
    setenv("CORVANTHE_CHILD_RENAME_SELF", ".old", 1);
    std::string error;
    const bool started = startProcess(program, {}, temp.path(), error);
    unsetenv("CORVANTHE_CHILD_RENAME_SELF");
    ASSERT_TRUE(started) << error;

    ChildReport report;
    ASSERT_TRUE(readReport(temp.path(), report));
    EXPECT_TRUE(fs::exists(temp.path() / "launcher.old"));
    // Built from the canonical folder plus "/launcher", because after the rename no file of that
    // name is left to resolve.
    EXPECT_EQ(report.self, fs::canonical(temp.path()).string() + "/launcher");
}

TEST(CommandLineArguments, AreEverythingAfterTheProgramNameAsGiven) {
    char program[] = "corvanthe-launcher";
    char a[] = "--install";
    char b[] = "\xe6\x96\x87 x";
    char c[] = "";
    char* argv[] = {program, a, b, c, nullptr};
    using Args = std::vector<std::string>;
    // argc bounds the copy: only argv[1..argc-1] is taken, with empty and non-ASCII arguments kept
    // as given. An argc of 1 or 0 yields nothing.
    EXPECT_EQ(commandLineArguments(4, argv), (Args{"--install", "\xe6\x96\x87 x", ""}));
    EXPECT_EQ(commandLineArguments(1, argv), Args{});
    EXPECT_EQ(commandLineArguments(0, argv), Args{});
}

TEST(MakeExecutable, AddsRunPermissionWhereverReadingIsAllowed) {
    TempFolder temp;
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}, {0755, 0755}, {0200, 0200}};
    for (const auto& c : cases) {
        const fs::path file = temp.path() / "file";
        std::ofstream(file) << "x";
        ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        makeExecutable(file);
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        // Masked to the permission bits, because st_mode also carries the file type.
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
        fs::remove(file);
    }
    // A missing file must not throw.
    makeExecutable(temp.path() / "missing"); // nothing to do, nothing reported
}

TEST(OpenFolder, HandsTheFolderToXdgOpenAndNeverWaits) {
    TempFolder temp;
    const fs::path bin = temp.path() / "bin";
    const fs::path empty = temp.path() / "empty";
    fs::create_directories(bin);
    fs::create_directories(empty);
    // A stand-in file manager that takes its time, as a real one may.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nPATH=/usr/bin:/bin\nhere=$(dirname \"$0\")\n"
                                       "printf '%s' \"$1\" > \"$here/opened.part\"\n"
                                       "mv \"$here/opened.part\" \"$here/opened\"\nsleep 2\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);

    // getenv may return null; an empty string is restored then.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path folder = temp.path() / "game folder";

    // PATH is narrowed to the folder holding the fake xdg-open, so no real file manager is found.
    setenv("PATH", bin.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    openFolder(folder);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // A folder with no xdg-open: openFolder must still return quickly and report nothing.
    setenv("PATH", empty.c_str(), 1);
    start = std::chrono::steady_clock::now();
    openFolder(folder); // no file manager at all: nothing happens
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    setenv("PATH", savedPath.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(bin / "opened") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream in(bin / "opened");
    std::stringstream text;
    text << in.rdbuf();
    // The folder arrives as one argument, with its space intact.
    EXPECT_EQ(text.str(), folder.string());
}

// How a watched process ended: by a signal, by the loader's exit code or by one of its own; one
// that still runs is waited for again until it ends. A SIGCHLD that a parent left ignored would
// let the system reap the child before any wait could see how it ended.
TEST(StartWatchedProcess, TellsHowItEndedEvenWithChildSignalsIgnored) {
    TempFolder temp;
    const fs::path alive = temp.path() / "alive";
    // Each script ends in a known way. The last one runs until the alive file is removed and then
    // ends with 0.
    struct Case {
        std::string script;
        std::string ending;
    } cases[] = {
        {"kill -SEGV $$", "signal 11"},
        {"exit 127", "exit 127"},
        {"exit 3", "exit 3"},
        {"exec >/dev/null 2>&1; while [ -e '" + alive.string() + "' ]; do sleep 0.05; done",
         "exit 0"},
    };
    struct sigaction before {};
    sigaction(SIGCHLD, nullptr, &before);
    for (const bool ignored : {false, true}) {
        // The second pass repeats every case with SIGCHLD ignored.
        if (ignored) std::signal(SIGCHLD, SIG_IGN);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script + (ignored ? " (SIGCHLD ignored)" : ""));
            // Recreated for each case, so the long-running script keeps going until the test
            // removes it.
            std::ofstream(alive).put('x');
            WatchedProcess process;
            std::string error;
            ASSERT_TRUE(
                startWatchedProcess("/bin/sh", {"-c", c.script}, temp.path(), process, error))
                << error;
            if (c.ending == "exit 0") {
                // Still running at the end of a short wait, and nothing said of it yet.
                EXPECT_FALSE(process.waitForEnd(200ms));
                EXPECT_EQ(process.ending(), "");
                // Removing the file lets the loop end, so the long wait below sees exit 0.
                fs::remove(alive);
            }
            EXPECT_TRUE(process.waitForEnd(120s));
            EXPECT_EQ(process.ending(), c.ending);
            // Once the end is known, a zero wait must report it at once.
            EXPECT_TRUE(process.waitForEnd(0ms)); // and from then on at once
        }
    }
    // SIGCHLD is restored only after both passes; a failed ASSERT above returns early and skips
    // this line.
    sigaction(SIGCHLD, &before, nullptr);
}
