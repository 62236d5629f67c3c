// The GUI launcher replacing itself under a private Xvfb, against nginx on 127.0.0.1: the new
// launcher is on trial until it has shown its first frame. A new launcher that fails at its
// window (the test build faulty_launcher: the launcher's own start-up, then a crash or an exit
// where the window would be set up) is taken out again, by the old launcher while it waits and
// by the next start once it has gone; a new launcher that has shown that it runs stays; and the
// old window closes as soon as the new one has shown its first frame.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>

#include "../../support/setup_skip.h"
#include "gui_fixture.h"

namespace qv::launcher {
namespace {

using namespace test;

// A limit for states that come after downloads; reached only when something hangs, since every
// wait ends as soon as the state is there.
const double kStateSeconds = 120.0;

// A launcher started by another launcher is not the test's child: it is found by its
// executable in /proc.
struct Process {
    pid_t pid = -1;
    std::vector<std::string> args;
    fs::path folder;
};

std::vector<Process> processesOf(const fs::path& exe) {
    std::vector<Process> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) != exe) continue;
        Process p;
        p.pid = std::stoi(name);
        const std::string cmdline = readBytes(entry.path() / "cmdline");
        std::size_t at = 0;
        while (at < cmdline.size()) {
            const std::size_t end = cmdline.find('\0', at);
            p.args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        p.folder = fs::read_symlink(entry.path() / "cwd", linkError);
        found.push_back(p);
    }
    return found;
}

bool gone(pid_t pid) {
    return kill(pid, 0) != 0;
}

class LauncherSelfUpdateGui : public testing::Test {
  protected:
    void SetUp() override {
        if (developmentKeyFile().empty()) {
            SKIP_WITHOUT_SETUP("the launcher carries a given release key; these tests sign with "
                               "the build's development key");
        }
        world = std::make_unique<GuiWorld>();
        ASSERT_TRUE(world->displayOk()) << "no private Xvfb";
        ASSERT_TRUE(world->nginx().start());
        running = readBytes(world->launcherExe());
        exe = fs::canonical(world->launcherExe());
    }

    // Release 1.0.0 of the game, whose launcher is the file.
    bool publishLauncher(const fs::path& launcher) {
        const fs::path source = world->root() / "source-1.0.0";
        writeGameSource(source, "1.0.0", 20000);
        return world->publish(source, "1.0.0", false, "# News\n", launcher);
    }

    // A newer build of the launcher: a different file that runs the same.
    fs::path newerLauncher() {
        const fs::path newer = world->root() / "newer-launcher";
        writeBytes(newer, running + std::string("\nnewer build\n"));
        return newer;
    }

    std::string logs() const { return allLogs(world->launcherDir()); }
    bool logsSay(const std::string& text) const { return contains(logs(), text); }
    bool waitForLogs(const std::string& text) {
        return waitUntil([&] { return logsSay(text); }, kStateSeconds);
    }

    // The launcher process that another one started under the launcher's name, once it runs.
    Process startedLauncher(pid_t besides) {
        Process found;
        waitUntil(
            [&] {
                for (const Process& p : processesOf(exe)) {
                    if (p.pid != besides) found = p;
                }
                return found.pid > 0;
            },
            kStateSeconds);
        return found;
    }

    std::string visibleWindowOf(pid_t pid) {
        std::string window;
        waitUntil(
            [&] {
                window = world->xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
                window = window.substr(0, window.find('\n'));
                return !window.empty();
            },
            kStateSeconds);
        return window;
    }

    // The launcher windows on the display, by their title.
    std::size_t launcherWindows() {
        std::istringstream found(
            world->xdotool({"search", "--onlyvisible", "--name", "^Corvanthe Launcher$"}));
        std::size_t count = 0;
        for (std::string id; std::getline(found, id);)
            count += !id.empty();
        return count;
    }

    // The launcher that ran is under the launcher's name, and nothing of the self-update is left.
    void expectTheLauncherThatRan() {
        EXPECT_TRUE(readBytes(world->launcherExe()) == running) << "not the launcher that ran";
        EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".old"));
        EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".trial"));
        EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".new"));
    }

    std::unique_ptr<GuiWorld> world;
    std::string running;
    fs::path exe;
};

// A new launcher that fails where its window is set up, after all the start-up before it (which
// removed the leftover of an earlier self-update), and an ordinary exit there: the old launcher
// takes it out, its window stays and goes on with the game files.
TEST_F(LauncherSelfUpdateGui, ANewLauncherThatFailsAtItsWindowIsTakenOutByTheOldOne) {
    ASSERT_TRUE(publishLauncher(binary("faulty_launcher")));
    struct Case {
        const char* fault;
        const char* ending;
    } cases[] = {{"crash", "signal 11"}, {"exit:3", "exit 3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove_all(world->launcherDir() / "logs");
        Child old = world->start({}, {{"CORVANTHE_FAULT", c.fault}});
        const std::string window = world->windowOf(old);
        ASSERT_FALSE(window.empty()) << world->diagnosis();
        ASSERT_TRUE(waitForLogs(std::string("launcher: self-update failed: the new launcher "
                                            "ended before it showed that it runs (") +
                                c.ending + ")"))
            << logs();
        EXPECT_TRUE(logsSay(std::string("fault: ") + c.fault)) << logs();
        expectTheLauncherThatRan();
        // The old window goes on: the run ends with the game not installed, and nothing
        // closes it.
        EXPECT_TRUE(waitForLogs("launcher: screen NotInstalled 1024x620")) << logs();
        EXPECT_FALSE(old.ended());
        world->xHelper({"close", window});
        EXPECT_EQ(old.wait(30), 0);
    }
}

// The old launcher ends while it waits (its window closed by the player, or SIGTERM), and the new
// one fails afterwards: the next start finds the trial its earlier start did not end, puts the
// launcher that ran back under the name and starts it.
TEST_F(LauncherSelfUpdateGui, ANewLauncherThatFailsOnceTheOldOneHasGoneIsTakenOutByTheNextStart) {
    ASSERT_TRUE(publishLauncher(binary("faulty_launcher")));
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "the old window closed" : "SIGTERM to the old launcher");
        fs::remove_all(world->launcherDir() / "logs");
        const fs::path crashNow = world->root() / "crash-now";
        fs::remove(crashNow);
        Child old = world->start(
            {}, {{"CORVANTHE_FAULT", "crash"}, {"CORVANTHE_FAULT_AFTER", crashNow.string()}});
        const std::string window = world->windowOf(old);
        ASSERT_FALSE(window.empty()) << world->diagnosis();
        // The new launcher has run its start-up and waits where its window would open.
        ASSERT_TRUE(waitForLogs("fault: waiting for")) << logs();
        const Process fresh = startedLauncher(old.pid());
        ASSERT_GT(fresh.pid, 0);
        if (closed) {
            world->xHelper({"close", window});
        } else {
            kill(old.pid(), SIGTERM);
        }
        old.wait(30);
        writeBytes(crashNow, "");
        ASSERT_TRUE(waitUntil([&] { return gone(fresh.pid); }, kStateSeconds));
        EXPECT_TRUE(logsSay("fault: crash")) << logs();

        // The next start: back to the launcher that ran, started with "--updated" in the
        // launcher folder.
        Child next = world->start({});
        EXPECT_EQ(next.wait(kStateSeconds), 0) << world->output() << logs();
        const Process back = startedLauncher(next.pid());
        ASSERT_GT(back.pid, 0) << logs();
        EXPECT_EQ(back.args, (std::vector<std::string>{exe.string(), "--server",
                                                       world->nginx().url(), "--updated"}));
        EXPECT_EQ(back.folder, fs::canonical(world->launcherDir()));
        const std::string backWindow = visibleWindowOf(back.pid);
        ASSERT_FALSE(backWindow.empty()) << logs();
        EXPECT_TRUE(logsSay("launcher: the launcher on trial never showed that it runs; back to "
                            "the one before it"))
            << logs();
        expectTheLauncherThatRan();
        world->xHelper({"close", backWindow});
        EXPECT_TRUE(waitUntil([&] { return gone(back.pid); }, 30.0));
    }
}

// A new launcher that has shown its first frame stays, even when it is killed a moment later
// (a logout): the old launcher has handed over, and the next start runs the new one.
TEST_F(LauncherSelfUpdateGui, ANewLauncherKilledAfterItShowedThatItRunsStays) {
    const fs::path newer = newerLauncher();
    ASSERT_TRUE(publishLauncher(newer));
    Child old = world->start({});
    const Process fresh = startedLauncher(old.pid());
    ASSERT_GT(fresh.pid, 0) << logs();
    ASSERT_TRUE(waitForLogs("launcher: the new launcher runs; the self-update is kept")) << logs();
    kill(fresh.pid, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return gone(fresh.pid); }, 30.0));
    EXPECT_EQ(old.wait(kStateSeconds), 0) << logs();
    EXPECT_FALSE(logsSay("self-update failed")) << logs();
    EXPECT_EQ(readBytes(world->launcherExe()), readBytes(newer));
    EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".old"));
    EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".trial"));

    Child next = world->start({});
    const std::string window = world->windowOf(next);
    ASSERT_FALSE(window.empty()) << world->diagnosis();
    ASSERT_TRUE(waitForLogs("launcher: screen NotInstalled 1024x620")) << logs();
    EXPECT_EQ(readBytes(world->launcherExe()), readBytes(newer));
    EXPECT_FALSE(logsSay("never showed that it runs")) << logs();
    world->xHelper({"close", window});
    EXPECT_EQ(next.wait(30), 0);
}

// A self-update that works: the new launcher runs with the old arguments and "--updated" in the
// launcher folder, and the old window closes as soon as the new one has shown its first frame,
// not after a time of its own: once the old process has gone, one launcher window is left.
TEST_F(LauncherSelfUpdateGui, ReplacesTheRunningLauncherAndOneWindowIsLeftOnceTheNewOneShows) {
    const fs::path newer = newerLauncher();
    ASSERT_TRUE(publishLauncher(newer));
    Child old = world->start({"--fast"});
    const Process fresh = startedLauncher(old.pid());
    ASSERT_GT(fresh.pid, 0) << logs();
    EXPECT_EQ(fresh.args, (std::vector<std::string>{exe.string(), "--server", world->nginx().url(),
                                                    "--fast", "--updated"}));
    EXPECT_EQ(fresh.folder, fs::canonical(world->launcherDir()));

    // While it waits, the old window says what goes on.
    EXPECT_TRUE(waitForLogs("launcher: screen Working busy 1024x620")) << logs();
    ASSERT_TRUE(waitForLogs("launcher: the new launcher runs; the self-update is kept")) << logs();
    EXPECT_EQ(old.wait(kStateSeconds), 0) << logs();
    // It ended because the new one showed that it runs.
    EXPECT_TRUE(logsSay("launcher: the new launcher runs; handing over to it")) << logs();
    EXPECT_EQ(launcherWindows(), 1u);
    const std::string window = visibleWindowOf(fresh.pid);
    ASSERT_FALSE(window.empty()) << logs();

    // The new launcher shows the release, not installed, it now serves.
    ASSERT_TRUE(waitForLogs("launcher: screen NotInstalled 1024x620")) << logs();
    EXPECT_EQ(readBytes(world->launcherExe()), readBytes(newer));
    EXPECT_NE(fs::status(world->launcherExe()).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".old"));
    EXPECT_FALSE(fs::exists(world->launcherExe().string() + ".trial"));
    world->shot(window, "self-updated");
    world->xHelper({"close", window});
    EXPECT_TRUE(waitUntil([&] { return gone(fresh.pid); }, 30.0));
    // Each start rotated the log of the one before into a dated file.
    std::size_t starts = 0;
    const std::string all = logs();
    for (std::size_t at = all.find("Corvanthe launcher, "); at != std::string::npos;
         at = all.find("Corvanthe launcher, ", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 2u) << all;
    EXPECT_TRUE(contains(all, "launcher: replaced itself")) << all;
}

} // namespace
} // namespace qv::launcher
