// POSIX side of the updater's file writing and of the lock on the launcher folder. Every descriptor
// is close-on-exec, so a game started while the worker writes inherits none of them.
#include "update/fs_os.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "update/posix/lock_list.h"

namespace qv::launcher {

namespace {

// A name with a NUL inside would open a different, shorter name.
std::FILE* openExactName(const std::filesystem::path& path, const char* mode) {
    if (path.native().find('\0') != std::string::npos) return nullptr;
    return std::fopen(path.c_str(), mode);
}

} // namespace

std::FILE* fsOpenRead(const std::filesystem::path& path) {
    return openExactName(path, "rbe");
}

std::FILE* fsCreateNew(const std::filesystem::path& path, std::error_code& error) {
    if (path.native().find('\0') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        error.assign(errno, std::generic_category());
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

bool fsIsInUse(const std::error_code& error) {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

bool fsIsOtherDevice(const std::error_code& error) {
    return error == std::errc::cross_device_link;
}

std::string fsErrorText(const std::error_code& error) {
    return error.message();
}

std::string fsSystemWords(const std::error_code& error) {
    // The C library's descriptions are never translated.
    return fsErrorText(error);
}

namespace {

FsEntry entryOfStatus(const std::filesystem::file_status& status) {
    switch (status.type()) {
    case std::filesystem::file_type::not_found:
        return FsEntry::Absent;
    case std::filesystem::file_type::directory:
        return FsEntry::Folder;
    case std::filesystem::file_type::symlink:
        return FsEntry::Link;
    case std::filesystem::file_type::none:
    case std::filesystem::file_type::unknown:
        return FsEntry::Unknown;
    default:
        return FsEntry::File; // a device or socket is no folder either, and goes as a file would
    }
}

} // namespace

FsEntry fsEntryAt(const std::filesystem::path& path) {
    std::error_code error;
    return entryOfStatus(std::filesystem::symlink_status(path, error));
}

bool fsListFolder(const std::filesystem::path& folder, std::vector<FsFolderEntry>& entries,
                  std::error_code& error) {
    error.clear();
    // POSIX has no limit on a listed folder's path beyond the one every call has.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code statusError;
        entries.push_back({it->path(), entryOfStatus(it->symlink_status(statusError))});
    }
    return !error;
}

// rename(2) and remove(3) already replace in one step and never copy; no other program holds
// a file against them.
bool fsRename(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& error) {
    std::filesystem::rename(from, to, error);
    return !error;
}

bool fsRemove(const std::filesystem::path& path, std::error_code& error) {
    return std::filesystem::remove(path, error);
}

bool fsRemove(const std::filesystem::path& path, std::error_code& error, FsPatience&) {
    return fsRemove(path, error); // nothing to wait for
}

bool fsNamesAlwaysIgnoreCase() {
    return false;
}

bool fsRemoveFolder(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    if (path.native().find('\0') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // rmdir removes a folder only: whatever else stands at the name by now is left alone.
    if (rmdir(path.c_str()) == 0) return true;
    error.assign(errno, std::generic_category());
    return false;
}

namespace {

// The refusals that say this process may not, as opposed to a failure of the call.
bool isAccessRefusal(int code) {
    return code == EACCES || code == EPERM || code == EROFS;
}

} // namespace

bool fsMayAddFiles(const std::filesystem::path& folder, std::error_code& why) {
    why.clear();
    if (folder.native().find('\0') != std::string::npos) return true;
    // Asked for this process's effective ids; the kernel answers for an immutable folder and a
    // read-only mount too, and nothing is made to find out.
    const char* name = folder.empty() ? "." : folder.c_str();
    if (faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) == 0 || !isAccessRefusal(errno))
        return true;
    why.assign(errno, std::generic_category());
    return false;
}

const char* fsPathLimitProblem(const std::filesystem::path& absolute) {
    if (absolute.native().size() >= PATH_MAX) return "the path is too long";
    for (const std::filesystem::path& name : absolute) {
        if (name.native().size() > NAME_MAX) return "a name in the path is too long";
    }
    return nullptr;
}

namespace {

bool syncDescriptor(int fd) {
    while (fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot sync (a pipe, some network mounts) has nothing more to do.
        return errno == EINVAL || errno == ENOTSUP || errno == EROFS;
    }
    return true;
}

} // namespace

bool fsSyncFile(std::FILE* file) {
    const int fd = fileno(file);
    return fd >= 0 && syncDescriptor(fd);
}

void fsStartWriteback(std::FILE* file) {
#ifdef __linux__
    const int fd = fileno(file);
    if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

bool fsSyncPath(const std::filesystem::path& path, std::error_code& error) {
    if (path.native().find('\0') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // Linux reports a failed writeback to a descriptor opened after it, as long as nobody has
    // seen it yet, so the file need not stay open from its writing to its sync.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    const bool synced = syncDescriptor(fd);
    if (!synced) error.assign(errno, std::generic_category());
    close(fd);
    return synced;
}

void fsSyncFolder(const std::filesystem::path& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    const int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

bool fsRunningFileIsReplaceable() {
    return true;
}

namespace {

// Whether a refused open of the lock file is the system's refusal of this process, not a
// failure of the one call: the file is there and may not be read, or it is absent and its
// folder may not be written.
bool lockRefusedForReal(const std::filesystem::path& path, std::error_code& why) {
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (isAccessRefusal(errno)) {
        why.assign(errno, std::generic_category());
        return true;
    }
    return errno == ENOENT && !fsMayAddFiles(path.parent_path(), why);
}

// What the system says of the locks on one file.
enum class Holder { Nobody, Someone, CannotSay };

// Asks the kernel's list of locks, which shows every process's lock with its file's device and
// inode number to any reader, whether a lock stands on the file with the inode number `file`.
// The list must show this process's own lock on the file numbered `own` as well: otherwise it is
// no list of this file system's locks as stat numbers its files, and says nothing. The inode
// number alone decides, on any device: the device a lock is listed under need not be the one
// stat gives (a btrfs subvolume's files), and a lock on another file of that number costs only
// a run that waits for nothing.
Holder lockListSays(ino_t file, ino_t own, std::error_code& why) {
#ifdef __linux__
    constexpr std::size_t kListLimit = 64u << 20; // no machine holds that many locks
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why.assign(errno, std::generic_category());
        return Holder::CannotSay;
    }
    std::string list;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || list.size() > kListLimit) {
            why.assign(got < 0 ? errno : EFBIG, std::generic_category());
            close(fd);
            return Holder::CannotSay;
        }
        if (got == 0) break;
        list.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    std::vector<std::uint64_t> inodes;
    if (!lockedInodes(list, inodes)) {
        why = std::make_error_code(std::errc::bad_message);
        return Holder::CannotSay;
    }
    bool ownListed = false;
    bool fileListed = false;
    for (const std::uint64_t inode : inodes) {
        ownListed = ownListed || inode == own;
        fileListed = fileListed || inode == file;
    }
    if (!ownListed) {
        why = std::make_error_code(std::errc::no_lock_available);
        return Holder::CannotSay;
    }
    return fileListed ? Holder::Someone : Holder::Nobody;
#else
    (void)file;
    (void)own;
    why = std::make_error_code(std::errc::function_not_supported);
    return Holder::CannotSay;
#endif
}

// Whether the kernel's list holds every lock on the folder's files. On a file system that other
// machines share, their launchers' locks are held by the server, and this machine's list never
// shows them; no call can ask the server about a file this process may not open.
bool locksAreAllListed(const std::filesystem::path& folder, std::error_code& why) {
#ifdef __linux__
    struct statfs info {};
    if (statfs(folder.c_str(), &info) != 0) {
        why.assign(errno, std::generic_category());
        return false;
    }
    // NFS, SMB (three kinds), Ceph, 9P, AFS (two kinds), Coda, OCFS2, GFS2, Lustre, GPFS.
    static constexpr std::uint32_t kShared[] = {
        0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x00C36400, 0x01021997, 0x5346414F,
        0x6B414653, 0x73757245, 0x7461636F, 0x01161970, 0x0BD00BD0, 0x47504653};
    for (const std::uint32_t type : kShared) {
        if (static_cast<std::uint32_t>(info.f_type) == type) {
            why = std::make_error_code(std::errc::not_supported);
            return false;
        }
    }
    return true;
#else
    (void)folder;
    why = std::make_error_code(std::errc::function_not_supported);
    return false;
#endif
}

// The name a replacement makes its new lock file under, and where it leaves the file it took out
// of the name until it has looked at it again.
std::filesystem::path takenOutName(const std::filesystem::path& path) {
    std::filesystem::path taken = path;
    taken += ".new";
    return taken;
}

// Whether a replacement cut short between taking the old lock file out of the name and looking
// at it again left that file beside the name, held: whoever locked it in that moment and found
// it at the name still writes. A file that stands there while another replacement goes on is
// that one's new file, held by it, and the folder is about to be its. Where the list cannot
// say, no replacement can have been made by this system's launchers.
bool takenOutFileIsHeld(const std::filesystem::path& path, const struct stat& own) {
    struct stat taken {};
    if (lstat(takenOutName(path).c_str(), &taken) != 0 || !S_ISREG(taken.st_mode) ||
        taken.st_ino == own.st_ino)
        return false;
    std::error_code ignored;
    return lockListSays(taken.st_ino, own.st_ino, ignored) == Holder::Someone;
}

} // namespace

std::intptr_t fsTryLockFile(const std::filesystem::path& path, bool& heldElsewhere,
                            std::error_code* refused) {
    heldElsewhere = false;
    if (refused) refused->clear();
    if (path.native().find('\0') != std::string::npos) return -1;
    // Never blocking: a pipe planted at the name would hold an open for reading for ever.
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
    if (fd >= 0) {
        // Whatever the umask of the run that makes it (root's 077 included), every player who
        // may write the folder must be able to open the lock file later.
        fchmod(fd, 0666);
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), O_RDWR | kFlags);
        // flock needs no writing: a lock file this process may only read (another user's, or
        // one made read-only) locks as well, and so is never replaced.
        if (fd < 0 && isAccessRefusal(errno)) fd = open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        std::error_code why;
        if (refused && (isAccessRefusal(errno) || errno == ENOENT) && lockRefusedForReal(path, why))
            *refused = why;
        return -1;
    }
    // Only a regular file is a lock another launcher meets the same way.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        return -1;
    }
    // flock belongs to the open file, so a second open in the same process is refused too.
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || takenOutFileIsHeld(path, opened)) {
        heldElsewhere = locked == 0 || errno == EWOULDBLOCK;
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Takes the lock on the descriptor without blocking, trying again while another holds it, for
// as long as a name change waits for a held file. False with the system's reason when it is not
// had: EBUSY when another held it all that time.
bool lockWithinBound(int fd, std::error_code& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + kFsHeldFileWait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error.assign(errno, std::generic_category());
            return false;
        }
        if (Clock::now() >= giveUp) {
            error = std::make_error_code(std::errc::device_or_resource_busy);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The replacement itself, in this process's turn.
FsLockReplacement replaceInTurn(const std::filesystem::path& path,
                                const std::filesystem::path& folder, std::error_code& error,
                                std::filesystem::path& inTheWay) {
    const int probe = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (probe >= 0) {
        close(probe);
        return FsLockReplacement::NotNeeded;
    }
    // A name gone by now needs nothing: the lock makes it anew.
    if (errno == ENOENT) return FsLockReplacement::NotNeeded;
    if (!isAccessRefusal(errno)) {
        error.assign(errno, std::generic_category());
        return FsLockReplacement::Failed;
    }
    // stat needs no access to the file itself.
    struct stat old {};
    if (lstat(path.c_str(), &old) != 0) {
        if (errno == ENOENT) return FsLockReplacement::NotNeeded;
        error.assign(errno, std::generic_category());
        return FsLockReplacement::Failed;
    }
    // Anything but a file is the caller's to clear, as it clears it before it locks.
    if (!S_ISREG(old.st_mode)) return FsLockReplacement::NotNeeded;
    if (!locksAreAllListed(folder, error)) return FsLockReplacement::Unknown;

    // The new file is made and locked before anything is asked: the list must show this lock,
    // and nobody takes the file from this process once it has the name.
    const std::filesystem::path fresh = takenOutName(path);
    unlink(fresh.c_str()); // a leftover, or whatever was planted there: only the name goes
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        inTheWay = fresh;
        return FsLockReplacement::Failed;
    }
    fchmod(fd, 0666);
    const auto dropFresh = [&] {
        unlink(fresh.c_str());
        close(fd);
    };
    struct stat made {};
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || fstat(fd, &made) != 0) {
        error.assign(errno, std::generic_category());
        inTheWay = fresh;
        dropFresh();
        return FsLockReplacement::Failed;
    }

    Holder holder = lockListSays(old.st_ino, made.st_ino, error);
    if (holder != Holder::Nobody) {
        dropFresh();
        return holder == Holder::Someone ? FsLockReplacement::Held : FsLockReplacement::Unknown;
    }
    // Exchanged, not renamed over: the old file keeps a name, so it can be put back.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        dropFresh();
        if (code == ENOENT) return FsLockReplacement::NotNeeded;
        // Without an exchange a file found held could not be put back, so none is taken out.
        if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
            error = std::make_error_code(std::errc::not_supported);
            return FsLockReplacement::Unknown;
        }
        error.assign(code, std::generic_category());
        return FsLockReplacement::Failed;
    }
    // Whoever locked the old file since the first look and found it still at the name goes on
    // as the folder's writer; one who locks it from now on finds it gone from the name and lets
    // it go. So a second look at the file taken out decides.
    holder = lockListSays(old.st_ino, made.st_ino, error);
    if (holder == Holder::Nobody) {
        unlink(fresh.c_str()); // the old file, by now under the new one's name
        close(fd);
        return FsLockReplacement::Replaced;
    }
    // Put back. Were that refused, the old file stays beside the name, where the lock of every
    // launcher looks for it (fsTryLockFile).
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        dropFresh();
    } else if (rename(fresh.c_str(), path.c_str()) == 0) {
        close(fd);
    } else {
        error.assign(errno, std::generic_category());
        close(fd);
        return FsLockReplacement::Failed;
    }
    return holder == Holder::Someone ? FsLockReplacement::Held : FsLockReplacement::Unknown;
}

} // namespace

FsLockReplacement fsReplaceLockFile(const std::filesystem::path& path, std::error_code& error,
                                    std::filesystem::path& inTheWay) {
    error.clear();
    inTheWay = path;
    if (path.native().find('\0') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return FsLockReplacement::Failed;
    }
    // Those who replace the file take turns by a lock on the folder, and each looks again in its
    // turn: after the first, the name holds a file the next may open, which it then leaves. One
    // that locks the file at the name never waits here. Any program that may read the folder can
    // lock it too, so the turn is waited for only so long.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int guard = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (guard < 0) {
        error.assign(errno, std::generic_category());
        inTheWay = folder;
        return FsLockReplacement::Failed;
    }
    if (!lockWithinBound(guard, error)) {
        close(guard);
        inTheWay = folder;
        return FsLockReplacement::Failed;
    }
    const FsLockReplacement outcome = replaceInTurn(path, folder, error, inTheWay);
    close(guard); // closing the folder's descriptor lets the next one in
    return outcome;
}

bool fsLockedFileIsAtName(std::intptr_t handle, const std::filesystem::path& path) {
    struct stat locked {};
    struct stat named {};
    return handle >= 0 && fstat(static_cast<int>(handle), &locked) == 0 &&
           lstat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
           locked.st_ino == named.st_ino;
}

void fsUnlockFile(std::intptr_t handle) {
    if (handle >= 0) close(static_cast<int>(handle)); // closing the descriptor drops the lock
}

} // namespace qv::launcher
