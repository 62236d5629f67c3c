// The POSIX side of the updater's file operations: what it opens stays out of started
// processes, names are told apart without following links, renames and removals change one
// name in one step, and paths are held against the system's limits.
#include "update/fs_os.h"
#include "update/posix/lock_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../support/file_bytes.h"
#include "../../support/setup_skip.h"
#include "../../support/temp_dir.h"

using namespace qv::launcher;
namespace fs = std::filesystem;

// Both ways the updater opens a file are checked, since either kind may still be open while the
// main thread starts the game, and a descriptor without close-on-exec would stay open in the
// started process.
TEST(FsOpen, OpenedFilesAreNotInheritedByAStartedProcess) {
    // The worker hashes and writes while the main thread may start the game.
    test::TempDir dir;
    const auto path = dir.path() / "held";
    // The file must exist before fsOpenRead, or the loop's ASSERT_NE stops at a null handle.
    std::ofstream(path) << "abc";
    std::error_code error;
    for (std::FILE* file : {fsOpenRead(path), fsCreateNew(dir.path() / "written", error)}) {
        ASSERT_NE(file, nullptr);
        // F_GETFD returns the descriptor's flags, and a non-zero FD_CLOEXEC bit means the
        // descriptor is closed across exec.
        EXPECT_NE(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, 0);
        std::fclose(file);
    }
}

TEST(FsEntryAt, TellsLinksFromWhatTheyPointTo) {
    test::TempDir dir;
    const fs::path file = dir.path() / "file";
    const fs::path folder = dir.path() / "folder";
    test::writeBytes(file, "x");
    fs::create_directory(folder);
    fs::create_symlink(file, dir.path() / "to-file");
    fs::create_directory_symlink(folder, dir.path() / "to-folder");
    // The link's target is never made, so only a call that does not follow links can still report
    // Link here.
    fs::create_symlink(dir.path() / "nothing", dir.path() / "dangling");
    const struct {
        const char* name;
        FsEntry entry;
    } cases[] = {{"absent", FsEntry::Absent},    {"file", FsEntry::File},
                 {"folder", FsEntry::Folder},    {"to-file", FsEntry::Link},
                 {"to-folder", FsEntry::Link},   {"dangling", FsEntry::Link},
                 {"file/below", FsEntry::Absent}};
    // The "file/below" case names a path through a regular file, which is expected to read as
    // Absent, not as an error.
    for (const auto& c : cases)
        EXPECT_EQ(fsEntryAt(dir.path() / c.name), c.entry) << c.name;
}

TEST(FsListFolder, NamesWhatStandsInAFolderAsFsEntryAtTellsIt) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder / "inner");
    test::writeBytes(folder / "file", "x");
    test::writeBytes(folder / "inner" / "deeper", "y");
    fs::create_directory_symlink(folder / "inner", folder / "to-inner");
    fs::create_symlink(dir.path() / "nothing", folder / "dangling");

    std::vector<FsFolderEntry> entries;
    std::error_code error;
    ASSERT_TRUE(fsListFolder(folder, entries, error)) << error.message();
    std::map<std::string, FsEntry> found;
    for (const FsFolderEntry& entry : entries) {
        // Every entry's path is the listed folder joined with one name, so the kinds are keyed by
        // that name alone.
        EXPECT_EQ(entry.path.parent_path(), folder);
        found[entry.path.filename().string()] = entry.kind;
    }
    // Links to a folder and dangling links both show as Link, so the listing never descends into
    // what a link points to.
    const std::map<std::string, FsEntry> expected = {{"file", FsEntry::File},
                                                     {"inner", FsEntry::Folder},
                                                     {"to-inner", FsEntry::Link},
                                                     {"dangling", FsEntry::Link}};
    EXPECT_EQ(found, expected);

    entries.clear();
    // Listing a regular file fails and sets the error.
    EXPECT_TRUE(fsListFolder(folder / "inner" / "deeper", entries, error) == false && error);
    EXPECT_FALSE(fsListFolder(dir.path() / "absent", entries, error));
    EXPECT_TRUE(error);
    fs::create_directory(dir.path() / "empty");
    // The error still holds the failure from the line above, so EXPECT_FALSE(error) shows that a
    // successful listing clears it, and the empty vector shows that none of the three calls added
    // an entry.
    EXPECT_TRUE(fsListFolder(dir.path() / "empty", entries, error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(entries.empty());
}

// The target already exists, so a successful rename must replace it in one step rather than
// refuse.
TEST(FsRenameAndRemove, ChangeOneNameAndLeaveWhatALinkPointsTo) {
    test::TempDir dir;
    const fs::path from = dir.path() / "new";
    const fs::path to = dir.path() / "old";
    test::writeBytes(from, "new content");
    test::writeBytes(to, "old content");
    std::error_code error;
    ASSERT_TRUE(fsRename(from, to, error)) << error.message();
    EXPECT_EQ(test::readBytes(to), "new content");
    EXPECT_FALSE(fs::exists(from));

    // A failed rename changes neither name.
    EXPECT_FALSE(fsRename(from, to, error));
    // After the first rename the source name is gone, so the second attempt fails with ENOENT and
    // the target keeps its new content.
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(test::readBytes(to), "new content");

    const fs::path target = dir.path() / "target";
    test::writeBytes(target / "kept", "the player's");
    fs::create_directory_symlink(target, dir.path() / "link");
    // Removing the link removes only that name, and the file below the folder it points to is left
    // as it was.
    EXPECT_TRUE(fsRemove(dir.path() / "link", error));
    EXPECT_EQ(test::readBytes(target / "kept"), "the player's");
    // An absent name returns false and leaves the error empty, so callers can tell "nothing to
    // remove" from a failure.
    EXPECT_FALSE(fsRemove(dir.path() / "link", error)); // absent: nothing to do, no error
    EXPECT_FALSE(error);
    // A folder that still holds files is not removed, and the error is directory_not_empty.
    EXPECT_FALSE(fsRemove(target, error)); // a folder that still holds something stays
    EXPECT_EQ(error, std::errc::directory_not_empty);
}

TEST(FsRename, AMoveToAnotherFileSystemIsRefusedNotCopied) {
    test::TempDir here;
    test::TempDir there("corvanthe-test-", "/dev/shm");
    struct stat hereStat {};
    struct stat thereStat {};
    ASSERT_EQ(stat(here.path().c_str(), &hereStat), 0);
    ASSERT_EQ(stat(there.path().c_str(), &thereStat), 0);
    // Equal st_dev values mean both folders are on one file system, where no cross-device rename
    // can be tried, so the test is skipped.
    if (hereStat.st_dev == thereStat.st_dev)
        SKIP_WITHOUT_SETUP("/dev/shm is not a file system of its own");

    test::writeBytes(here.path() / "object", "content");
    std::error_code error;
    EXPECT_FALSE(fsRename(here.path() / "object", there.path() / "object", error));
    // The failure must be classed as another device and not as a file in use, and neither name may
    // be changed, so nothing is copied.
    EXPECT_TRUE(fsIsOtherDevice(error)) << error.message();
    EXPECT_FALSE(fsIsInUse(error));
    EXPECT_FALSE(fs::exists(there.path() / "object"));
    EXPECT_EQ(test::readBytes(here.path() / "object"), "content");
    // Another error code is not classed as another device.
    EXPECT_FALSE(fsIsOtherDevice(std::make_error_code(std::errc::permission_denied)));
}

// count names of length characters each, below the root.
std::string deepPath(int count, std::size_t length) {
    std::string path;
    for (int i = 0; i < count; ++i)
        path += "/" + std::string(length, 'd');
    return path;
}

TEST(FsPathLimitProblem, HoldsTheWholePathAndEachNameToTheSystemsLimits) {
    // A name of exactly NAME_MAX bytes is accepted, and one byte more is refused.
    const std::string name255(NAME_MAX, 'n');
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {"/home/player/game/data/level.pak", nullptr},
        {"/home/" + name255 + "/x", nullptr},
        {"/home/" + name255 + "n/x", "a name in the path is too long"},
        {deepPath(PATH_MAX / 256 - 1, 255), nullptr},            // 15 names: 3840 bytes
        {deepPath(PATH_MAX / 256, 255), "the path is too long"}, // 4096 bytes: no room for the NUL
    };
    // EXPECT_STREQ treats two null pointers as equal, so the cases that expect no problem pass
    // only when fsPathLimitProblem returns null.
    for (const auto& c : cases) {
        const char* problem = fsPathLimitProblem(c.path);
        EXPECT_STREQ(problem, c.problem) << c.path.size();
    }
}

// Each line's sixth field is device major:minor:inode, the device parts in hex and the inode in
// decimal; one line that does not parse makes the whole list unreadable.
TEST(LockedInodes, NamesTheFileOfEachLineOrSaysTheListCannotBeRead) {
    const struct {
        const char* name;
        const char* list;
        bool read;
        std::vector<std::uint64_t> inodes;
    } cases[] = {
        {"none", "", true, {}},
        {"each kind, a waiter, an open file's lock without a process, a lease",
         "1: FLOCK  ADVISORY  WRITE 1234 08:01:1311 0 EOF\n"
         "1: -> FLOCK  ADVISORY  WRITE 1240 08:01:1311 0 EOF\n"
         "2: POSIX  ADVISORY  READ 99 00:2a:98765 0 100\n"
         "3: OFDLCK ADVISORY  WRITE -1 fe:00:18446744073709551615 0 EOF\n"
         "4: LEASE  ACTIVE    READ  77 103:02:42 0 EOF\n",
         true,
         {1311, 1311, 98765, 18446744073709551615u, 42}},
        {"without the last line end", "1: FLOCK  ADVISORY  WRITE 1 08:01:7 0 EOF", true, {7}},
        {"a line that names no file", "1: FLOCK  ADVISORY  WRITE 1 the inode 0 EOF\n", false, {}},
        {"an inode past 64 bits",
         "1: FLOCK  ADVISORY  WRITE 1 08:01:18446744073709551616 0 EOF\n",
         false,
         {}},
        {"a device that is no hex", "1: FLOCK  ADVISORY  WRITE 1 0g:01:5 0 EOF\n", false, {}},
        {"a field cut short", "1: FLOCK  ADVISORY  WRITE 1 08:01: 0 EOF\n", false, {}},
        {"words only", "garbage\n", false, {}},
    };
    // The waiter line ("->") is read like its holder, so inode 1311 appears twice, in list order,
    // and 2^64−1 is accepted while 2^64 is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> inodes;
        EXPECT_EQ(lockedInodes(c.list, inodes), c.read);
        // The inodes are compared only when the list reads, since the test expects nothing of the
        // vector after a failure.
        if (c.read) {
            EXPECT_EQ(inodes, c.inodes);
        }
    }
}

TEST(LockedInodes, TheSystemsOwnListNamesALockOnAFileByItsInode) {
    // The form the list is read in is the one this kernel writes: a lock taken here shows under
    // the number stat gives the file.
    test::TempDir dir;
    const fs::path path = dir.path() / "locked";
    test::writeBytes(path, "");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock is held from here until close, so /proc/locks is read while it is still listed.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat file {};
    ASSERT_EQ(fstat(fd, &file), 0);
    std::vector<std::uint64_t> inodes;
    const std::string list = test::readBytes("/proc/locks");
    EXPECT_TRUE(lockedInodes(list, inodes)) << list;
    // The inode that fstat reports for the locked descriptor must be among the parsed numbers,
    // which ties the parser to the format this kernel actually writes.
    EXPECT_NE(std::find(inodes.begin(), inodes.end(), file.st_ino), inodes.end()) << list;
    close(fd);
}
