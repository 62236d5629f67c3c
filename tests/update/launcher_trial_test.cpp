// The trial of a new launcher, short of going back (which starts a process: the self-update
// tests of each host): what a start decides from the record beside it, and what the
// confirmation then does, on the host's own file system.
#include <gtest/gtest.h>

#include "../support/file_bytes.h"
#include "../support/temp_dir.h"
#include "base/platform.h"
#include "update/hex.h"
#include "update/launcher_trial.h"

namespace qv::launcher {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;
namespace fs = std::filesystem;

class Trial : public ::testing::Test {
  protected:
    void SetUp() override { writeBytes(exe, "new launcher"); }
    std::string exeHash() const { return hashFile(toUtf8(exe)); }
    TempDir tmp;
    fs::path exe = tmp.path() / "corvanthe-launcher";
    fs::path old = tmp.path() / "corvanthe-launcher.old";
    fs::path record = tmp.path() / "corvanthe-launcher.trial";
};

TEST_F(Trial, AStartWithoutATrialOfItsOwnRemovesWhatEarlierSelfUpdatesLeft) {
    const std::string otherHash(64, 'a');
    const std::string cases[] = {
        "",                                                             // no record
        "corvanthe launcher trial\nhash " + otherHash + "\nstarts 1\n", // another file's
        "corvanthe launcher trial\nhash " + otherHash + "\n",           // not a record
        "something else\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        if (!text.empty()) writeBytes(record, text);
        writeBytes(old, "launcher before");
        writeBytes(tmp.path() / "corvanthe-launcher.failed", "taken out");
        const LauncherTrial trial = beginLauncherTrial(exe, {}, tmp.path());
        EXPECT_EQ(trial.outcome, LauncherTrial::NotOnTrial);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(old));
        EXPECT_FALSE(fs::exists(tmp.path() / "corvanthe-launcher.failed"));
        EXPECT_EQ(readBytes(exe), "new launcher");
    }
}

TEST_F(Trial, TheFirstStartCountsItselfAndKeepsTheOneBeforeUntilItConfirms) {
    ASSERT_TRUE(writeTrialRecord(exe, {exeHash(), 0}));
    writeBytes(old, "launcher before");
    const LauncherTrial trial = beginLauncherTrial(exe, {}, tmp.path());
    EXPECT_EQ(trial.outcome, LauncherTrial::OnTrial);
    EXPECT_EQ(trial.hash, exeHash());
    TrialRecord counted;
    ASSERT_TRUE(readTrialRecord(exe, counted));
    EXPECT_EQ(counted.hash, exeHash());
    EXPECT_EQ(counted.starts, 1u);
    EXPECT_EQ(readBytes(old), "launcher before");

    confirmLauncherTrial(exe, trial);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(readBytes(exe), "new launcher");
}

TEST_F(Trial, AConfirmationAfterAnotherStartHasDecidedChangesNothing) {
    const LauncherTrial trial{LauncherTrial::OnTrial, exeHash()};
    writeBytes(old, "launcher before");
    // The record names a later self-update's launcher: that trial is not this one's to end.
    ASSERT_TRUE(writeTrialRecord(exe, {std::string(64, 'b'), 0}));
    confirmLauncherTrial(exe, trial);
    EXPECT_TRUE(fs::exists(record));
    EXPECT_EQ(readBytes(old), "launcher before");
    // No record: another start has decided, and nothing beside the launcher is this one's to
    // remove.
    fs::remove(record);
    confirmLauncherTrial(exe, trial);
    EXPECT_EQ(readBytes(old), "launcher before");
}

TEST_F(Trial, AStartThatWouldGoBackWithoutAKeptLauncherKeepsThisOne) {
    ASSERT_TRUE(writeTrialRecord(exe, {exeHash(), 1}));
    const LauncherTrial trial = beginLauncherTrial(exe, {}, tmp.path());
    EXPECT_EQ(trial.outcome, LauncherTrial::NotOnTrial);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(readBytes(exe), "new launcher");
}

} // namespace
} // namespace qv::launcher
