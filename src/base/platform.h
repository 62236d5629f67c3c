// Path, shell and process helpers: the launcher's thin, stateless layer over the operating
// system wherever a path meets text, a folder is shown to the player, or a process is started.
// Nothing here logs; failures come back as an empty path, as false with an error text, or (for
// the text conversions) as std::filesystem::filesystem_error "Cannot convert character sequence".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::launcher {

// The whole path as UTF-8 text; empty for an empty path. Throws filesystem_error with
// std::errc::illegal_byte_sequence when the path is not valid Unicode.
std::string toUtf8(const std::filesystem::path& path);

// A path naming exactly the given UTF-8 text (separators are left as written); empty for empty
// text. Malformed, cut-off, overlong, surrogate or out-of-range sequences throw filesystem_error
// with std::errc::illegal_byte_sequence. A leading byte-order mark is kept as U+FEFF.
std::filesystem::path pathFromUtf8(const std::string& text);

// The platform part of the release layout ("manifest-" + name + ".txt"): always "win64".
const char* platformName();

// The game executable's file name inside the game folder: always "corvanthe.exe".
const char* gameExecutableName();

// Shows the folder in the desktop's file manager. Returns at once; failures are not reported.
void openFolder(const std::filesystem::path& folder);

// Keeps the launcher alive when the reader of its console output has gone (a closed pipe): the
// log line is lost, the launcher is not. Called once at start-up, before the first log line.
void ignoreBrokenPipe();

// Lets the file be run as a program. Returns at once; failures are not reported.
void makeExecutable(const std::filesystem::path& file);

// Full path of the running launcher executable; empty on failure.
std::filesystem::path selfPath();

// The arguments after the program name, in order, as UTF-8 (none when argc is 0 or 1).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Starts the executable with exactly the given UTF-8 arguments in the working folder, in a
// process group of its own, inheriting no descriptor beyond standard input, output and error,
// and does not wait for it. On failure returns false and sets error to
// "could not start <file name> (error <code>)"; on success error is left untouched.
// refusedAsProgram, when given, then tells whether the system refused the file itself as a
// program (not one this system runs, not allowed to run, blocked by a virus scanner or an
// application-control policy), so that starting it again would fail again; a start that failed
// for any other reason (resources ran short, a file held for a moment) leaves it false.
// An argument that is not valid UTF-8 throws filesystem_error before anything is started.
bool startProcess(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingFolder, std::string& error,
                  bool* refusedAsProgram = nullptr);

// A process started by startWatchedProcess, held so that its starter can learn whether and how
// it ended. Let go of at destruction: one still running runs on.
class WatchedProcess {
  public:
    WatchedProcess() = default;
    ~WatchedProcess() { letGo(); }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    // Waits at most wait for the process to end; true once it has ended, from then on at once.
    bool waitForEnd(std::chrono::milliseconds wait);
    // How it ended ("exit 3", "signal 11", "status 0xC0000005"); empty until then.
    const std::string& ending() const { return ending_; }
    // Lets go of it while it runs; it runs on, and nothing more is learnt of it.
    void letGo();

  private:
    friend bool startWatchedProcess(const std::filesystem::path&, const std::vector<std::string>&,
                                    const std::filesystem::path&, WatchedProcess&, std::string&,
                                    bool*);
    std::intptr_t handle_ = 0;
    bool held_ = false;
    std::string ending_;
};

// startProcess, with the process held in process (which must not hold one yet) for its starter
// to watch: whether a program the system accepted also loads and runs is known only from what
// it does next, or from how it ends.
bool startWatchedProcess(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingFolder, WatchedProcess& process,
                         std::string& error, bool* refusedAsProgram = nullptr);

} // namespace qv::launcher
