// The launcher folder as players meet it, played with the headless driver against nginx on
// 127.0.0.1: a folder installed by an administrator that the player may read but not change
// (the driver run as the user nobody), the same on a read-only mount, a lock file left behind
// that the player may not open or only read, two launchers started at the same moment on a
// folder whose lock name holds an odd folder or a lock file closed to them, and a lock file
// moved away between a launcher's open and its lock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/setup_skip.h"
#include "nginx.h"
#include "release_fixture.h"

namespace qv::launcher {
namespace {

using test::Files;
using test::randomBytes;
using test::readBytes;
namespace fs = std::filesystem;

// Large enough that an update holds the lock for a while, so that two launchers started
// together always meet.
const Files kA = {{"corvanthe.exe", randomBytes(9000, 1)},
                  {"data/a.bin", randomBytes(6 << 20, 2)},
                  {"data/b.bin", randomBytes(4 << 20, 3)}};
// The same paths and sizes with other bytes: only the content tells the releases apart.
const Files kB = {{"corvanthe.exe", randomBytes(9000, 11)},
                  {"data/a.bin", randomBytes(6 << 20, 12)},
                  {"data/b.bin", randomBytes(4 << 20, 13)}};

// Every file below the folder with its bytes, the launcher's own records and caches included.
Files everyFile(const fs::path& folder) {
    Files out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file())
            out[item.path().lexically_relative(folder).string()] = readBytes(item.path());
    }
    return out;
}

// The names of the files that one of the two lists has and the other has not, or that differ
// in content: a failure names them without printing megabytes of bytes.
std::vector<std::string> changedFiles(const Files& before, const Files& after) {
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (now == after.end() || now->second != bytes) changed.push_back(name);
    }
    for (const auto& [name, bytes] : after) {
        if (before.count(name) == 0) changed.push_back(name);
    }
    return changed;
}

class LauncherFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        site = std::make_unique<test::ReleaseSite>(tmp.path());
        ASSERT_TRUE(site->ok());
        fs::create_directories(tmp.path() / "root");
        for (const auto& [name, files] : {std::pair{"A", &kA}, std::pair{"B", &kB}}) {
            ASSERT_TRUE(site->publish(*files, name));
            fs::copy(site->site(), tmp.path() / "root" / name, fs::copy_options::recursive);
        }
        server = std::make_unique<test::Nginx>(tmp.path() / "root", tmp.path() / "nginx", "k");
        ASSERT_TRUE(server->start());
    }

    // A launcher folder with the driver in it.
    fs::path launcherFolder(const std::string& name) const {
        const fs::path folder = tmp.path() / name;
        fs::create_directories(folder);
        test::placeDriver(folder);
        return folder;
    }

    std::vector<std::string> driver(const fs::path& launcher, const char* release,
                                    const char* steps) const {
        return test::driverCommand(launcher, server->url() + release + "/", site->publicHex(),
                                   steps);
    }

    // Why the test cannot play as another user than the one who installs; null when it can.
    // Every folder above the launcher's is opened to that user.
    const char* whyNoPlayer() {
        if (geteuid() != 0)
            return "needs root, to install as one user and play as another (nobody)";
        if (!fs::exists(test::onPath("setpriv"))) return "no setpriv (util-linux)";
        if (getpwnam("nobody") == nullptr || getgrnam("nogroup") == nullptr)
            return "no user nobody or group nogroup";
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        return nullptr;
    }

    // The command run as the player, the user nobody, with the umask of a careful root (077):
    // what the player's launcher makes must not depend on it.
    static std::vector<std::string> asPlayer(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {test::onPath("setpriv"),
                                         "--reuid=nobody",
                                         "--regid=nogroup",
                                         "--clear-groups",
                                         "/bin/sh",
                                         "-c",
                                         "umask 077 && exec \"$@\"",
                                         "sh"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // A launcher folder of the player's own, with the driver in it.
    fs::path playerFolder(const std::string& name) const {
        const fs::path folder = launcherFolder(name);
        EXPECT_EQ(chown(folder.c_str(), getpwnam("nobody")->pw_uid, getgrnam("nogroup")->gr_gid),
                  0);
        return folder;
    }

    test::TempDir tmp;
    std::unique_ptr<test::ReleaseSite> site;
    std::unique_ptr<test::Nginx> server;
};

TEST_F(LauncherFolder, APlayerWhoMayNotWriteTheFolderStillPlaysAndChangesNothing) {
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    // Installed by root; the player, nobody, may read and enter every folder but change none.
    const fs::path launcher = launcherFolder("installed");
    const fs::path out = tmp.path() / "install.out";
    ASSERT_EQ(test::runProgram(driver(launcher, "A", "check,update"), out), 0) << readBytes(out);
    const Files before = everyFile(launcher);

    const auto asPlayer = [&](const char* release, const char* steps, const char* name) {
        const fs::path output = tmp.path() / name;
        const int code =
            test::runProgram(LauncherFolder::asPlayer(driver(launcher, release, steps)), output);
        return std::pair{code, readBytes(output)};
    };
    const std::string cause = "cannot write to " + launcher.string() + " (Permission denied)";

    // The same release: a check shows the game, and a verify that finds every file whole has
    // nothing to change.
    const auto started = std::chrono::steady_clock::now();
    auto [same, sameText] = asPlayer("A", "check,verify", "same.out");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("a check and a verify as nobody took %.3f s\n", seconds);
    EXPECT_EQ(same, 0) << sameText;
    EXPECT_NE(sameText.find("snapshot: UpToDate | Up to date | progress -1.000 | Live NoKey | "
                            "installed A | latest A | download 0 | game present"),
              std::string::npos)
        << sameText;
    EXPECT_NE(sameText.find("driver: done UpToDate | Files verified"), std::string::npos)
        << sameText;

    // A newer release: the check offers it, the update ends at once naming the folder and why.
    auto [newer, newerText] = asPlayer("B", "check,update", "newer.out");
    EXPECT_EQ(newer, 1) << newerText;
    EXPECT_NE(newerText.find("| installed A | latest B |"), std::string::npos) << newerText;
    const std::size_t failed = newerText.find("snapshot: Failed | " + cause + " |");
    ASSERT_NE(failed, std::string::npos) << newerText;
    const std::string last = newerText.substr(failed, newerText.find('\n', failed) - failed);
    EXPECT_NE(last.find("| installed A | latest B |"), std::string::npos) << last;
    EXPECT_NE(last.find("| game present |"), std::string::npos) << last;
    EXPECT_TRUE(server->requestsFor("/B/objects/").empty());
    EXPECT_EQ(everyFile(launcher), before);

    // A release that names a new launcher: a run that may not replace it does not fetch it.
    fs::copy_file(test::buildTool("publish_release"), tmp.path() / "new-launcher");
    ASSERT_TRUE(site->publish(kA, "A", {"--launcher", (tmp.path() / "new-launcher").string()}));
    fs::copy(site->site(), tmp.path() / "root" / "C", fs::copy_options::recursive);
    std::vector<std::string> selfUpdating;
    for (const std::string& arg : driver(launcher, "C", "check"))
        if (arg != "--no-self-update") selfUpdating.push_back(arg);
    selfUpdating = LauncherFolder::asPlayer(selfUpdating);
    const fs::path selfOut = tmp.path() / "self.out";
    EXPECT_EQ(test::runProgram(selfUpdating, selfOut), 0) << readBytes(selfOut);
    EXPECT_NE(readBytes(selfOut).find("launcher: self-update failed: " + cause), std::string::npos)
        << readBytes(selfOut);
    EXPECT_TRUE(server->requestsFor("/C/objects/").empty());
    EXPECT_EQ(everyFile(launcher), before);
}

// The player's own launcher folder, with a ".lock" that an administrator's run left readable
// only: a lock needs no writing, so the file is opened for reading, locked, and the update goes.
TEST_F(LauncherFolder, ALockFileThePlayerMayOnlyReadInTheirOwnFolderStillLocks) {
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = launcherFolder("own");
    test::writeBytes(launcher / kRunLock, "");
    fs::permissions(launcher / kRunLock, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(launcher.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const fs::path out = tmp.path() / "own.out";
    EXPECT_EQ(test::runProgram(asPlayer(driver(launcher, "A", "check,update")), out), 0)
        << readBytes(out);
    EXPECT_NE(readBytes(out).find("| installed A | latest A | download 0 | game present"),
              std::string::npos)
        << readBytes(out);
    EXPECT_EQ(readBytes(launcher / "game" / "data" / "a.bin"), kA.at("data/a.bin"));
}

// Runs that may only read, whatever keeps them from writing, each against the release that is
// installed: what they report, and that no file of the launcher folder changes, the news cache
// included (it is taken away first, so a run that keeps the news it fetched shows).
TEST_F(LauncherFolder, ARunThatMayOnlyReadReportsWhatItFindsAndWritesNothing) {
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    // A record of an install of A that was placing other files when it stopped.
    ASSERT_TRUE(site->publish(kB, "A"));
    const std::string otherA = site->manifestText();

    struct Row {
        const char* name;
        // Makes the installed folder one this run may only read; returns the cause where the
        // run ends with it, to follow end.
        std::function<std::string(const fs::path&)> prepare;
        const char* steps;
        const char* end; // the driver's last line, up to the cause
    };
    const Row rows[] = {
        {"an unfinished install of the installed version, checked",
         [&](const fs::path& launcher) {
             test::writeBytes(launcher / "game" / kInstallingRecord, otherA);
             return "";
         },
         "check", "driver: done UpdateAvailable | Ready to update"},
        {"an unfinished install of the installed version, verified",
         [&](const fs::path& launcher) {
             test::writeBytes(launcher / "game" / kInstallingRecord, otherA);
             return "cannot write to " + launcher.string() + " (Permission denied)";
         },
         "check,verify", "driver: done Failed | "},
        // A folder everyone may add files to, whose sticky bit keeps the player from replacing
        // root's lock file there.
        {"a lock file the player may neither open nor replace",
         [&](const fs::path& launcher) {
             fs::permissions(launcher / kRunLock, fs::perms::owner_read | fs::perms::owner_write);
             fs::permissions(launcher, fs::perms::all | fs::perms::sticky_bit);
             return "";
         },
         "check", "driver: done UpToDate | Up to date"},
        // A folder the player may add files to, with a folder planted where the new lock file
        // would be made: the status names that name and why, not the lock file.
        {"a folder at the name of a new lock file",
         [&](const fs::path& launcher) {
             fs::permissions(launcher / kRunLock, fs::perms::owner_read | fs::perms::owner_write);
             fs::create_directories(launcher / ".lock.new" / "planted");
             fs::permissions(launcher, fs::perms::all);
             fs::remove(launcher / "game" / "data" / "b.bin");
             return "cannot write to " + (launcher / ".lock.new").string() + " (File exists)";
         },
         "check,verify", "driver: done Failed | "},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path launcher = launcherFolder("only-reads-" + std::to_string(++n));
        const fs::path out = tmp.path() / ("only-reads-" + std::to_string(n) + ".out");
        ASSERT_EQ(test::runProgram(driver(launcher, "A", "check,update"), out), 0)
            << readBytes(out);
        ASSERT_TRUE(fs::remove(launcher / ".news"));
        const std::string cause = row.prepare(launcher);
        const Files before = everyFile(launcher);

        const fs::path played = tmp.path() / ("only-reads-" + std::to_string(n) + ".played");
        test::runProgram(asPlayer(driver(launcher, "A", row.steps)), played);
        const std::string text = readBytes(played);
        EXPECT_NE(text.find(std::string(row.end) + cause + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("this run only reads"), std::string::npos) << text;
        EXPECT_NE(text.find("launcher: latest A, installed A"), std::string::npos) << text;
        EXPECT_EQ(changedFiles(before, everyFile(launcher)), std::vector<std::string>{}) << text;
    }
}

// Starts the programs at one moment: each first opens a pipe for reading, which waits for a
// writer; once all of them wait there, the test's open for writing lets them through together.
// Their exit codes, in order.
std::vector<int> runTogether(const std::vector<std::vector<std::string>>& programs,
                             const std::vector<fs::path>& outputs, const fs::path& gate) {
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    std::vector<pid_t> started;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec 3<\"$0\" && exec \"$@\"",
                                         gate.string()};
        argv.insert(argv.end(), programs[i].begin(), programs[i].end());
        started.push_back(test::spawnProgram(argv, outputs[i], false));
    }
    const auto allWaiting = [&] {
        for (const pid_t pid : started) {
            if (readBytes("/proc/" + std::to_string(pid) + "/wchan") != "wait_for_partner")
                return false;
        }
        return true;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!allWaiting() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(allWaiting());
    close(open(gate.c_str(), O_WRONLY | O_CLOEXEC));
    std::vector<int> codes;
    for (const pid_t pid : started) {
        int status = 0;
        waitpid(pid, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    fs::remove(gate);
    return codes;
}

// Runs the launchers at one moment: exactly one of them must run, and each other one must say
// that another launcher is updating the folder. The index of the one that ran; -1 when not so.
int oneRunOf(const std::vector<std::vector<std::string>>& launchers, const fs::path& scratch) {
    const std::string held =
        "driver: done Failed | another Corvanthe launcher is updating this folder";
    std::vector<fs::path> outs;
    for (std::size_t i = 0; i < launchers.size(); ++i)
        outs.push_back(scratch / ("run-" + std::to_string(i) + ".out"));
    const std::vector<int> codes = runTogether(launchers, outs, scratch / "gate");
    std::vector<std::string> texts;
    std::string all;
    int winner = -1;
    int ran = 0;
    for (std::size_t i = 0; i < launchers.size(); ++i) {
        texts.push_back(readBytes(outs[i]));
        all += texts.back() + "\n-----\n";
        if (texts.back().find(held) == std::string::npos) {
            winner = static_cast<int>(i);
            ++ran;
        }
    }
    EXPECT_EQ(ran, 1) << all;
    if (ran != 1) return -1;
    for (std::size_t i = 0; i < launchers.size(); ++i)
        EXPECT_EQ(codes[i], static_cast<int>(i) == winner ? 0 : 1) << texts[i];
    return winner;
}

TEST_F(LauncherFolder, TwoLaunchersStartedTogetherOnAFolderAtTheLockNameNeverBothRun) {
    // A folder of many files stands where the lock file goes, so that clearing it takes long;
    // both launchers clear it at once, and the one that finishes last must not take the lock
    // from the one that locked first. Against one release, and against two releases of the
    // same sizes (a mixed game would then fail its verify).
    const struct {
        const char* name;
        const char* second; // the release the second launcher installs
    } cases[] = {{"one release", "A"}, {"two releases", "B"}};
    constexpr int kRounds = 4;
    constexpr int kFilesInTheWay = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path launcher = launcherFolder(std::string("race-") + c.second);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            std::error_code ec;
            fs::remove_all(launcher / "game", ec);
            fs::remove_all(launcher / ".staging", ec);
            fs::remove_all(launcher / kRunLock, ec);
            fs::create_directories(launcher / kRunLock);
            for (int i = 0; i < kFilesInTheWay; ++i)
                std::ofstream(launcher / kRunLock / std::to_string(i)).close();

            const int winner =
                oneRunOf({driver(launcher, "A", "update"), driver(launcher, c.second, "update")},
                         tmp.path());
            ASSERT_NE(winner, -1);
            const char* installed = winner == 0 ? "A" : c.second;
            const fs::path out = tmp.path() / "verify.out";
            EXPECT_EQ(test::runProgram(driver(launcher, installed, "verify"), out), 0)
                << readBytes(out);
            EXPECT_NE(readBytes(out).find("(0 files replaced)"), std::string::npos)
                << readBytes(out);
            fs::remove(out);
            EXPECT_EQ(test::readFiles(launcher / "game"), installed[0] == 'A' ? kA : kB);
        }
    }
}

// The driver's own lines about the lock file.
bool saysReplaced(const std::string& output, const fs::path& lock) {
    return output.find("launcher: replaced " + lock.string() +
                       ", which this launcher may not open (Permission denied)") !=
           std::string::npos;
}

TEST_F(LauncherFolder, ALockFileThePlayerMayNotOpenIsReplacedAndOneTheyMayReadIsKept) {
    // In the player's own folder, a lock file left as root's run with umask 077 leaves it, the
    // player's own made unreadable, or one an ACL entry shuts the player out of, must not keep
    // the player from updates: it is replaced. One the player may read is locked as it is (it
    // may be held by another user's launcher right now).
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const std::string setfacl = test::onPath("setfacl");
    if (!fs::exists(setfacl)) SKIP_WITHOUT_SETUP("no setfacl (acl)");
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* acl; // null: none
        bool replaced;
    } cases[] = {
        {"root's, mode 600", 0, 0600, nullptr, true},
        {"the player's own, mode 000", nobody, 0000, nullptr, true},
        {"an ACL entry u:nobody:---", 0, 0666, "u:nobody:---", true},
        {"root's, mode 644", 0, 0644, nullptr, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path launcher = playerFolder("closed-" + std::to_string(n++));
        const fs::path lock = launcher / kRunLock;
        const fs::path out = tmp.path() / "closed.out";
        ASSERT_EQ(test::runProgram(asPlayer(driver(launcher, "A", "check,update")), out), 0)
            << readBytes(out);
        struct stat made {};
        ASSERT_EQ(stat(lock.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0666u); // so the root run below can be anyone's too
        fs::remove(out);

        fs::remove(lock);
        test::writeBytes(lock, "");
        ASSERT_EQ(chown(lock.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
        if (c.acl) {
            ASSERT_EQ(test::runProgram({setfacl, "-m", c.acl, lock.string()}, out), 0);
        }
        struct stat left {};
        ASSERT_EQ(stat(lock.c_str(), &left), 0);

        EXPECT_EQ(test::runProgram(asPlayer(driver(launcher, "B", "check,update")), out), 0)
            << readBytes(out);
        const std::string text = readBytes(out);
        fs::remove(out);
        EXPECT_NE(text.find("driver: done UpToDate | Up to date"), std::string::npos) << text;
        EXPECT_EQ(test::readFiles(launcher / "game"), kB);
        struct stat now {};
        ASSERT_EQ(stat(lock.c_str(), &now), 0);
        EXPECT_EQ(saysReplaced(text, lock), c.replaced) << text;
        EXPECT_EQ(now.st_ino != left.st_ino, c.replaced);
        if (c.replaced) {
            EXPECT_EQ(now.st_mode & 07777, 0666u);
        } else {
            EXPECT_EQ(now.st_uid, 0u);
        }
    }
}

TEST_F(LauncherFolder, FourLaunchersAtALockFileTheyMayNotOpenNeverRunTogether) {
    // All find the lock file closed to them and replace it at once: none may replace the new
    // file another may hold by then.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = playerFolder("race-closed");
    const fs::path lock = launcher / kRunLock;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::error_code ec;
        fs::remove_all(launcher / "game", ec);
        fs::remove_all(launcher / ".staging", ec);
        fs::remove(lock, ec);
        test::writeBytes(lock, "");
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0); // root's
        const std::vector<std::string> player = asPlayer(driver(launcher, "A", "update"));

        ASSERT_NE(oneRunOf({player, player, player, player}, tmp.path()), -1);
        EXPECT_EQ(test::readFiles(launcher / "game"), kA);
    }
}

TEST_F(LauncherFolder, AFolderOnAReadOnlyMountIsReadAndNeverChanged) {
    // Root may change every folder, but not one on a read-only mount: the system's refusal
    // there is the read-only file system's, and the run must still show the game.
    if (geteuid() != 0) SKIP_WITHOUT_SETUP("needs root, to mount");
    const std::string unshare = test::onPath("unshare");
    if (!fs::exists(unshare) ||
        test::runProgram({unshare, "-m", "true"}, tmp.path() / "unshare.out") != 0)
        SKIP_WITHOUT_SETUP("no private mount namespace (unshare -m)");
    const fs::path launcher = launcherFolder("mounted");
    const fs::path out = tmp.path() / "mounted.out";
    ASSERT_EQ(test::runProgram(driver(launcher, "A", "check,update"), out), 0) << readBytes(out);
    fs::remove(out);
    const Files before = everyFile(launcher);
    // The launcher folder mounted read-only over itself, seen by this command alone.
    const auto readOnly = [&](const char* release, const char* steps) {
        std::vector<std::string> argv = {
            unshare,
            "-m",
            "/bin/sh",
            "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\" && exec \"$@\"",
            launcher.string()};
        for (const std::string& arg : driver(launcher, release, steps))
            argv.push_back(arg);
        const int code = test::runProgram(argv, out);
        std::string text = readBytes(out);
        fs::remove(out);
        return std::pair{code, text};
    };

    auto [same, sameText] = readOnly("A", "check,verify");
    EXPECT_EQ(same, 0) << sameText;
    EXPECT_NE(sameText.find("| installed A | latest A | download 0 | game present"),
              std::string::npos)
        << sameText;
    EXPECT_NE(sameText.find("driver: done UpToDate | Files verified"), std::string::npos)
        << sameText;

    auto [newer, newerText] = readOnly("B", "check,update");
    EXPECT_EQ(newer, 1) << newerText;
    const std::string cause = "cannot write to " + launcher.string() + " (Read-only file system)";
    EXPECT_NE(newerText.find("snapshot: Failed | " + cause + " |"), std::string::npos) << newerText;
    EXPECT_NE(newerText.find("| installed A | latest B | download"), std::string::npos)
        << newerText;
    EXPECT_TRUE(server->requestsFor("/B/objects/").empty());
    EXPECT_EQ(everyFile(launcher), before);
}

// The id of the first task of the process stopped in the system call, as /proc shows a task
// stopped by its tracer; 0 while none is.
pid_t taskInCall(pid_t pid, long call) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string text = readBytes(task.path() / "syscall");
        if (text.rfind(std::to_string(call) + " ", 0) == 0)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// Why strace cannot hold a program here; null when it can.
const char* whyNoStrace(const fs::path& scratch) {
    const std::string strace = test::onPath("strace");
    if (!fs::exists(strace) ||
        test::runProgram({strace, "-o", "/dev/null", "true"}, scratch / "strace.out") != 0)
        return "strace cannot trace here";
    return nullptr;
}

// A program run under strace and held on entering its first call of one kind that touches one
// of the paths (any, when none is given), until the test lets it go: the tracer's end lets the
// held call go on at once. -D keeps the program the test's own child, so that it runs on once
// its tracer is gone. A program still running at the end is killed.
class HeldProgram {
  public:
    HeldProgram(const char* call, const std::vector<fs::path>& paths,
                const std::vector<std::string>& program, const fs::path& output)
        : output_(output) {
        std::vector<std::string> argv = {
            test::onPath("strace"), "-D", "-f", "-qq", "-o", "/dev/null"};
        for (const fs::path& path : paths) {
            argv.push_back("-P");
            argv.push_back(path.string());
        }
        for (const std::string& option :
             {std::string("trace=") + call,
              std::string("inject=") + call + ":delay_enter=600s:when=1"}) {
            argv.push_back("-e");
            argv.push_back(option);
        }
        argv.insert(argv.end(), program.begin(), program.end());
        pid_ = test::spawnProgram(argv, output, false);
    }
    ~HeldProgram() {
        // A traced program's end reaches its parent only once the tracer has seen it, which a
        // tracer delaying a call does not until the delay is over: the tracer goes first.
        if (pid_ > 0 && !ended()) {
            letGo();
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return readBytes(output_); }

    // Waits until the program stands in the call (its number) while there() says that it has
    // come to the place of the held one, which tells that call from the same kind of call on
    // other names (a traced program stops for a moment in each). False when the program ended
    // first, or did not get there within a limit far beyond any machine's pace.
    bool waitHeld(long call, const std::function<bool()>& there = {}) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < limit) {
            if (ended()) return false;
            if ((!there || there()) && taskInCall(pid_, call) != 0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    bool stillIn(long call) const { return taskInCall(pid_, call) != 0; }

    // Ends the tracer; the held call goes on at once.
    void letGo() const {
        pid_t tracer = 0;
        std::istringstream lines(readBytes("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("TracerPid:", 0) == 0) tracer = std::stoi(line.substr(10));
        }
        if (tracer > 0) kill(tracer, SIGKILL);
    }

    bool ended() {
        if (done_) return true;
        done_ = waitpid(pid_, &status_, WNOHANG) == pid_;
        return done_;
    }
    // The exit code once the program has ended, within a limit; -2 when it does not end (it is
    // killed then), -1 when a signal ended it.
    int wait(int seconds = 300) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ended() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            done_ = true;
            return -2;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

  private:
    fs::path output_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Runs a program to its end within a limit far beyond any machine's pace: its exit code, or -2
// when it had not ended by then (it is killed).
int runWithin(const std::vector<std::string>& argv, const fs::path& output, int seconds = 300) {
    const pid_t pid = test::spawnProgram(argv, output, false);
    if (pid < 0) return -1;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LauncherFolder, ALockFileMovedAwayBeforeItIsLockedIsLetGoForTheOneAtTheName) {
    // Another launcher puts a fresh file at the lock's name between this one's open and its
    // lock: the lock on the file moved away excludes nobody, so the driver must end up holding
    // the file at the name. strace holds the driver's first lock call until the test has
    // renamed; the driver then waits on a server that never answers, holding what it holds.
    if (const char* why = whyNoStrace(tmp.path())) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = launcherFolder("moved");
    const fs::path lock = launcher / kRunLock;
    test::writeBytes(lock, "");

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    HeldProgram driver("flock", {lock},
                       test::driverCommand(launcher, silent, site->publicHex(), "check"),
                       tmp.path() / "moved.out");
    ASSERT_GT(driver.pid(), 0);
    ASSERT_TRUE(driver.waitHeld(SYS_flock)) << driver.output();

    const fs::path fresh = launcher / "fresh";
    test::writeBytes(fresh, "");
    struct stat freshFile {};
    ASSERT_EQ(stat(fresh.c_str(), &freshFile), 0);
    fs::rename(fresh, lock);
    driver.letGo();

    // The run goes on line only once it holds the folder's lock.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int connection = -1;
    while ((connection = accept(listener, nullptr, nullptr)) < 0 && !driver.ended() &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_GE(connection, 0) << driver.output();
    const int own = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat named {};
    EXPECT_EQ(fstat(own, &named), 0);
    EXPECT_EQ(named.st_ino, freshFile.st_ino);
    if (!driver.ended()) {
        EXPECT_NE(flock(own, LOCK_EX | LOCK_NB), 0)
            << "the driver does not hold the file at " << lock << "\n"
            << driver.output();
    }
    close(own);
    if (connection >= 0) close(connection);
    close(listener);
}

// An account a run is started as: root, the test's own, or a user by setpriv, with the umask
// it runs under and, where players share a folder, their common group users.
struct Account {
    const char* user;
    const char* umask;
    bool shares; // a member of the group users
};

std::vector<std::string> runAs(const Account& account, const std::vector<std::string>& command) {
    std::vector<std::string> argv;
    if (std::string_view(account.user) != "root") {
        argv = {test::onPath("setpriv"), std::string("--reuid=") + account.user,
                "--regid=" + std::to_string(getpwnam(account.user)->pw_gid),
                account.shares ? "--groups=users" : "--clear-groups"};
    }
    for (const std::string& arg :
         {std::string("/bin/sh"), std::string("-c"),
          std::string("umask ") + account.umask + " && exec \"$@\"", std::string("sh")})
        argv.push_back(arg);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// What a run's steps show of its writing: it downloads into the folder, or places files.
bool wrote(const std::string& output) {
    return output.find("| Downloading ") != std::string::npos ||
           output.find("| Putting files in place |") != std::string::npos;
}

TEST_F(LauncherFolder, TwoAccountsInOneFolderNeverWriteAtOnce) {
    // The first run holds the folder's lock and is stopped in the middle of its writing, while
    // it downloads or while it places a release of 3,000 files; the second player's run starts
    // and ends meanwhile. Whatever keeps the second player from opening the first one's lock
    // file (its mode, an ACL entry), the second run must meet the lock: it reports another
    // launcher, its steps never download or place a file, and the lock file stays the one the
    // first holds. The first then finishes its release whole.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    if (const char* why = whyNoStrace(tmp.path())) SKIP_WITHOUT_SETUP(why);
    if (getpwnam("daemon") == nullptr || getgrnam("users") == nullptr)
        SKIP_WITHOUT_SETUP("no user daemon or group users");
    const std::string setfacl = test::onPath("setfacl");
    if (!fs::exists(setfacl)) SKIP_WITHOUT_SETUP("no setfacl (acl)");

    Files many;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "files/%04d.bin", i);
        many[name] = randomBytes(64, 100 + i);
    }
    many["corvanthe.exe"] = randomBytes(900, 99);
    ASSERT_TRUE(site->publish(many, "C"));
    fs::copy(site->site(), tmp.path() / "root" / "C", fs::copy_options::recursive);

    const Account root = {"root", "022", false};
    const Account player = {"nobody", "077", false};
    const Account first = {"daemon", "002", true};
    const Account second = {"nobody", "002", true};
    const struct {
        const char* name;
        Account holder;
        Account other;
        bool shared;           // root:users, setgid and group-writable; else the other's own
        const char* lockOwner; // the lock file as the holder's run finds it
        mode_t lockMode;
        const char* acl; // null: none
        bool placing;    // stopped while it places; else while it downloads
    } rows[] = {
        {"root's run downloads, its lock file mode 600, in the player's own folder", root, player,
         false, "root", 0600, nullptr, false},
        {"the same with a lock file everyone may open", root, player, false, "root", 0666, nullptr,
         false},
        {"two players share the folder, the first one's lock file mode 600, the first downloads",
         first, second, true, "daemon", 0600, nullptr, false},
        {"two players share the folder, an ACL entry shuts the second out, the first downloads",
         first, second, true, "daemon", 0664, "u:nobody:---", false},
        {"two players share the folder, the first one's lock file mode 600, the first places "
         "3,000 files",
         first, second, true, "daemon", 0600, nullptr, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path launcher = launcherFolder("accounts-" + std::to_string(++n));
        if (row.shared) {
            ASSERT_EQ(chown(launcher.c_str(), 0, getgrnam("users")->gr_gid), 0);
            ASSERT_EQ(chmod(launcher.c_str(), 02775), 0);
        } else {
            ASSERT_EQ(
                chown(launcher.c_str(), getpwnam("nobody")->pw_uid, getgrnam("nogroup")->gr_gid),
                0);
        }
        const fs::path lock = launcher / kRunLock;
        test::writeBytes(lock, "");
        ASSERT_EQ(chown(lock.c_str(), getpwnam(row.lockOwner)->pw_uid,
                        row.shared ? getgrnam("users")->gr_gid : 0),
                  0);
        ASSERT_EQ(chmod(lock.c_str(), row.lockMode), 0);
        if (row.acl) {
            ASSERT_EQ(
                test::runProgram({setfacl, "-m", row.acl, lock.string()}, tmp.path() / "acl.out"),
                0);
        }
        struct stat held {};
        ASSERT_EQ(stat(lock.c_str(), &held), 0);

        // Where the first run is stopped: at the removal of the first download's ".part" name
        // before it is written, or of the ".part" name of the 1,501st file once it is placed.
        // Its steps show that it writes by then.
        const Files& release = row.placing ? many : kA;
        const fs::path placed = launcher / "game" / "files" / "1500.bin";
        std::vector<fs::path> stops;
        if (row.placing) {
            stops = {launcher / "game" / "files" / "1500.bin.part"};
        } else {
            for (const auto& [path, bytes] : release) {
                const std::string hash =
                    hashHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                stops.push_back(launcher / ".staging" / (hash + ".part"));
            }
        }
        HeldProgram holder("unlink", stops,
                           runAs(row.holder, driver(launcher, row.placing ? "C" : "A", "update")),
                           tmp.path() / ("holder-" + std::to_string(n) + ".out"));
        ASSERT_GT(holder.pid(), 0);
        const auto there = [&] {
            const bool come =
                row.placing
                    ? fs::exists(placed) && !fs::exists(launcher / "game" / "files" / "1501.bin")
                    : fs::exists(launcher / ".staging");
            return come && wrote(holder.output());
        };
        ASSERT_TRUE(holder.waitHeld(SYS_unlink, there)) << holder.output();

        const fs::path otherOut = tmp.path() / ("other-" + std::to_string(n) + ".out");
        const int code = runWithin(runAs(row.other, driver(launcher, "B", "update")), otherOut);
        const std::string other = readBytes(otherOut);
        EXPECT_EQ(code, 1) << other;
        EXPECT_FALSE(wrote(other)) << other;
        EXPECT_NE(other.find("driver: done Failed | another Corvanthe launcher is updating this "
                             "folder\n"),
                  std::string::npos)
            << other;
        EXPECT_EQ(other.find("is the disk full"), std::string::npos) << other;
        struct stat now {};
        EXPECT_EQ(stat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, held.st_ino);
        EXPECT_TRUE(holder.stillIn(SYS_unlink)); // the first run wrote all the while

        holder.letGo();
        EXPECT_EQ(holder.wait(), 0) << holder.output();
        EXPECT_NE(holder.output().find("driver: done UpToDate | Up to date"), std::string::npos)
            << holder.output();
        EXPECT_EQ(test::readFiles(launcher / "game"), release);
        EXPECT_EQ(
            readBytes(launcher / "game" / kInstalledRecord),
            readBytes(tmp.path() / "root" / (row.placing ? "C" : "A") / "manifest-win64.txt"));
    }
}

TEST_F(LauncherFolder, AWaitForTheFolderOfALockFileToReplaceHasAnEnd) {
    // Those who replace a lock file take turns by a lock on the folder, which any program that
    // may read the folder can hold. The player's run, meeting root's lock file closed to it and
    // the folder locked by another program, must end within its bound and say why it only reads;
    // once the folder is let go, the lock file is replaced and the update goes.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = playerFolder("folder-held");
    const fs::path lock = launcher / kRunLock;
    test::writeBytes(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    struct stat left {};
    ASSERT_EQ(stat(lock.c_str(), &left), 0);
    const int folder = open(launcher.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);

    const fs::path out = tmp.path() / "folder-held.out";
    const auto started = std::chrono::steady_clock::now();
    const int code = runWithin(asPlayer(driver(launcher, "A", "check,update")), out, 60);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("the run with the folder held took %.3f s\n", seconds);
    const std::string text = readBytes(out);
    EXPECT_EQ(code, 1) << text;
    EXPECT_NE(text.find("driver: done Failed | cannot write to " + launcher.string() +
                        " (another program holds it locked)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("this run only reads"), std::string::npos) << text;
    EXPECT_FALSE(wrote(text)) << text;
    struct stat now {};
    ASSERT_EQ(stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, left.st_ino);
    EXPECT_FALSE(fs::exists(launcher / ".lock.new"));

    close(folder);
    fs::remove(out);
    EXPECT_EQ(runWithin(asPlayer(driver(launcher, "A", "update")), out), 0) << readBytes(out);
    EXPECT_TRUE(saysReplaced(readBytes(out), lock)) << readBytes(out);
    EXPECT_EQ(test::readFiles(launcher / "game"), kA);
}

TEST_F(LauncherFolder, WhereTheSystemCannotSayWhoHoldsALockFileItIsNotReplaced) {
    // The player may not open root's lock file, and the system cannot tell whether anyone holds
    // it: the list of locks is empty (not even the run's own lock on the new file shows), cannot
    // be read or cannot be parsed, or the file system cannot put the old file back (no exchange
    // of two names). The run only reads, as it did before lock files were ever replaced, and the
    // lock file stays.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    if (const char* why = whyNoStrace(tmp.path())) SKIP_WITHOUT_SETUP(why);
    const std::string unshare = test::onPath("unshare");
    if (!fs::exists(unshare) ||
        test::runProgram({unshare, "-m", "true"}, tmp.path() / "unshare.out") != 0)
        SKIP_WITHOUT_SETUP("no private mount namespace (unshare -m)");

    // The command with the file in place of /proc/locks, seen by this command alone.
    const auto withLocksList = [&](const fs::path& list) {
        return [&unshare, list](const std::vector<std::string>& command) {
            std::vector<std::string> argv = {unshare,
                                             "-m",
                                             "/bin/sh",
                                             "-c",
                                             "mount --bind \"$0\" /proc/locks && exec \"$@\"",
                                             list.string()};
            argv.insert(argv.end(), command.begin(), command.end());
            return argv;
        };
    };
    const fs::path empty = tmp.path() / "locks-empty";
    const fs::path closed = tmp.path() / "locks-closed";
    const fs::path garbled = tmp.path() / "locks-garbled";
    test::writeBytes(empty, "");
    test::writeBytes(closed, "1: FLOCK  ADVISORY  WRITE 1 fd:00:12 0 EOF\n");
    ASSERT_EQ(chmod(closed.c_str(), 0600), 0);
    test::writeBytes(garbled, "1: FLOCK  ADVISORY  WRITE 1 the inode 0 EOF\n");
    ASSERT_EQ(chmod(garbled.c_str(), 0644), 0);
    ASSERT_EQ(chmod(empty.c_str(), 0644), 0);

    const struct {
        const char* name;
        std::function<std::vector<std::string>(const std::vector<std::string>&)> wrap;
    } rows[] = {
        {"an empty list of locks", withLocksList(empty)},
        {"a list of locks the player may not read", withLocksList(closed)},
        {"a list of locks that cannot be parsed", withLocksList(garbled)},
        {"no exchange of two names",
         [](const std::vector<std::string>& command) {
             std::vector<std::string> argv = {test::onPath("strace"),
                                              "-f",
                                              "-qq",
                                              "-o",
                                              "/dev/null",
                                              "-e",
                                              "trace=renameat2",
                                              "-e",
                                              "inject=renameat2:error=EINVAL"};
             argv.insert(argv.end(), command.begin(), command.end());
             return argv;
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path launcher = playerFolder("cannot-say-" + std::to_string(++n));
        const fs::path lock = launcher / kRunLock;
        test::writeBytes(lock, "");
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
        struct stat left {};
        ASSERT_EQ(stat(lock.c_str(), &left), 0);

        const fs::path out = tmp.path() / ("cannot-say-" + std::to_string(n) + ".out");
        // Its end is read from its output: under strace, a sanitizer's leak check cannot run and
        // changes the exit code.
        const int code = runWithin(row.wrap(asPlayer(driver(launcher, "A", "check,update"))), out);
        const std::string text = readBytes(out);
        EXPECT_NE(code, -2) << text;
        EXPECT_NE(text.find("driver: done Failed | cannot write to " + lock.string() +
                            " (Permission denied)\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(
            text.find("launcher: cannot tell whether another launcher holds " + lock.string()),
            std::string::npos)
            << text;
        EXPECT_FALSE(wrote(text)) << text;
        struct stat now {};
        ASSERT_EQ(stat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, left.st_ino);
        EXPECT_FALSE(fs::exists(launcher / ".lock.new"));
        EXPECT_FALSE(fs::exists(launcher / "game"));
    }
}

TEST_F(LauncherFolder, ALockTakenWhileTheLockFileIsReplacedIsLeftToItsHolder) {
    // The player's run found root's lock file free and is stopped just before it takes the file
    // out of the name; root's launcher locks it now and finds it at the name, so it writes. The
    // player's look at the file taken out must find that lock, put the file back and leave the
    // folder to root's run.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    if (const char* why = whyNoStrace(tmp.path())) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = playerFolder("gap");
    const fs::path lock = launcher / kRunLock;
    test::writeBytes(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    struct stat left {};
    ASSERT_EQ(stat(lock.c_str(), &left), 0);

    HeldProgram player("renameat2", {}, asPlayer(driver(launcher, "A", "update")),
                       tmp.path() / "gap.out");
    ASSERT_GT(player.pid(), 0);
    ASSERT_TRUE(player.waitHeld(SYS_renameat2)) << player.output();
    const int root = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(root, LOCK_EX | LOCK_NB), 0);
    struct stat locked {};
    ASSERT_EQ(fstat(root, &locked), 0);
    ASSERT_EQ(locked.st_ino, left.st_ino); // at the name: root's launcher goes on
    player.letGo();

    EXPECT_EQ(player.wait(), 1) << player.output();
    const std::string text = player.output();
    EXPECT_NE(text.find("driver: done Failed | another Corvanthe launcher is updating this "
                        "folder\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(wrote(text)) << text;
    struct stat now {};
    ASSERT_EQ(stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, left.st_ino);
    EXPECT_FALSE(fs::exists(launcher / ".lock.new"));
    EXPECT_FALSE(fs::exists(launcher / "game"));
    close(root);
}

TEST_F(LauncherFolder, AReplacementCutShortBeforeItLookedAgainLeavesNoSecondWriter) {
    // A run that took root's lock file out of the name and ended before it looked at it again
    // (the window closed, the process killed) leaves its new file at the name, free, and root's
    // file beside it, which root's launcher may have locked in that moment and still holds.
    // No run may take the new file while that one is held; once it is let go, one may.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const fs::path launcher = playerFolder("cut-short");
    const fs::path lock = launcher / kRunLock;
    const fs::path taken = launcher / ".lock.new";
    test::writeBytes(taken, "");
    ASSERT_EQ(chmod(taken.c_str(), 0600), 0);
    test::writeBytes(lock, "");
    ASSERT_EQ(chown(lock.c_str(), getpwnam("nobody")->pw_uid, getgrnam("nogroup")->gr_gid), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
    const int root = open(taken.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(root, LOCK_EX | LOCK_NB), 0);

    const fs::path out = tmp.path() / "cut-short.out";
    for (const bool asRoot : {false, true}) {
        SCOPED_TRACE(asRoot ? "root" : "the player");
        const std::vector<std::string> command = driver(launcher, "A", "update");
        EXPECT_EQ(runWithin(asRoot ? command : asPlayer(command), out), 1) << readBytes(out);
        const std::string text = readBytes(out);
        EXPECT_NE(text.find("driver: done Failed | another Corvanthe launcher is updating this "
                            "folder\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(wrote(text)) << text;
        EXPECT_FALSE(fs::exists(launcher / "game"));
    }

    close(root);
    EXPECT_EQ(runWithin(asPlayer(driver(launcher, "A", "update")), out), 0) << readBytes(out);
    EXPECT_EQ(test::readFiles(launcher / "game"), kA);
}

TEST_F(LauncherFolder, WhatStandsAtTheNameOfANewLockFileGoesWithoutTouchingAnythingOutside) {
    // Whatever was planted where the player's run makes its new lock file is taken away as a
    // name: a link's target, a hard link's other name and a pipe's readers stay as they were,
    // and the lock file closed to the player is replaced all the same.
    if (const char* why = whyNoPlayer()) SKIP_WITHOUT_SETUP(why);
    const fs::path outside = tmp.path() / "outside";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } rows[] = {
        {"a link to root's file", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
        {"a hard link of root's file",
         [&](const fs::path& at) { fs::create_hard_link(outside, at); }},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"root's own file, mode 600",
         [](const fs::path& at) {
             test::writeBytes(at, "root's");
             ASSERT_EQ(chmod(at.c_str(), 0600), 0);
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(outside);
        test::writeBytes(outside, "root's own");
        ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
        const fs::path launcher = playerFolder("planted-" + std::to_string(++n));
        const fs::path lock = launcher / kRunLock;
        test::writeBytes(lock, "");
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
        row.plant(launcher / ".lock.new");

        const fs::path out = tmp.path() / ("planted-" + std::to_string(n) + ".out");
        EXPECT_EQ(runWithin(asPlayer(driver(launcher, "A", "update")), out), 0) << readBytes(out);
        EXPECT_TRUE(saysReplaced(readBytes(out), lock)) << readBytes(out);
        EXPECT_EQ(test::readFiles(launcher / "game"), kA);
        EXPECT_EQ(fs::symlink_status(launcher / ".lock.new").type(), fs::file_type::not_found);
        struct stat kept {};
        ASSERT_EQ(stat(outside.c_str(), &kept), 0);
        EXPECT_EQ(readBytes(outside), "root's own");
        EXPECT_EQ(kept.st_mode & 07777, 0600u);
        EXPECT_EQ(kept.st_uid, 0u);
        EXPECT_EQ(kept.st_nlink, 1u);
    }
}

} // namespace
} // namespace qv::launcher
