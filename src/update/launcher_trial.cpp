// The trial of a new launcher after a self-update: its record, the decision each start makes
// from it, and the confirmation once the launcher runs. See launcher_trial.h.
#include "update/launcher_trial.h"

#include "base/log.h"
#include "base/platform.h"
#include "update/fs_os.h"
#include "update/hex.h"
#include "update/updater.h"

#include <charconv>
#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace qv::launcher {

namespace {

const char kRecordHeader[] = "corvanthe launcher trial\n";

fs::path besideExe(const fs::path& exe, const char* suffix) {
    fs::path path = exe;
    path += suffix;
    return path;
}

// What earlier self-updates may have left beside a launcher that is not on trial: the launcher
// it replaced, and on Windows one taken out while it ran (see putBack).
void removeLeftovers(const fs::path& exe) {
    std::error_code ignored;
    fsRemove(besideExe(exe, ".old"), ignored);
    fsRemove(besideExe(exe, ".failed"), ignored);
}

// Puts the launcher kept under `old` back under `exe`, whose file this process runs from.
bool putBack(const fs::path& exe, const fs::path& old, std::error_code& ec) {
    // One rename over the running file: the name holds a launcher at every moment.
    if (fsRunningFileIsReplaceable()) return fsRename(old, exe, ec);
    // A running file can only be renamed: it goes aside first, and comes back when the second
    // move fails. Stopped between the two, the name is empty; a start from ".old" then puts it
    // back (finishLauncherSwap), and the record, which goes only afterwards, names no file under
    // the name any more.
    const fs::path aside = besideExe(exe, ".failed");
    std::error_code ignored;
    fsRemove(aside, ignored);
    if (!fsRename(exe, aside, ec)) return false;
    if (fsRename(old, exe, ec)) return true;
    fsRename(aside, exe, ignored);
    return false;
}

} // namespace

fs::path trialRecordPath(const fs::path& exe) {
    return besideExe(exe, ".trial");
}

bool writeTrialRecord(const fs::path& exe, const TrialRecord& record) {
    const std::string text = std::string(kRecordHeader) + "hash " + record.hash + "\nstarts " +
                             std::to_string(record.starts) + "\n";
    return writeFileAtomic(trialRecordPath(exe), reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size());
}

bool readTrialRecord(const fs::path& exe, TrialRecord& record) {
    std::string text;
    if (!readSignedTextFile(trialRecordPath(exe), text)) return false;
    // Exactly what writeTrialRecord writes; anything else is no record of this launcher's.
    const std::string hashTag = std::string(kRecordHeader) + "hash ";
    const std::size_t hashEnd = hashTag.size() + 64;
    const std::string startsTag = "\nstarts ";
    if (text.size() < hashEnd + startsTag.size() + 2 || text.compare(0, hashTag.size(), hashTag) ||
        text.compare(hashEnd, startsTag.size(), startsTag) || text.back() != '\n')
        return false;
    std::uint8_t digest[32];
    const std::string hash = text.substr(hashTag.size(), 64);
    if (!fromHex(hash, digest, sizeof digest) || toHex(digest, sizeof digest) != hash) return false;
    const char* first = text.data() + hashEnd + startsTag.size();
    const char* last = text.data() + text.size() - 1;
    std::uint32_t starts = 0;
    const auto [end, failed] = std::from_chars(first, last, starts);
    if (failed != std::errc() || end != last) return false;
    record.hash = hash;
    record.starts = starts;
    return true;
}

LauncherTrial beginLauncherTrial(const fs::path& exe, const std::vector<std::string>& restartArgs,
                                 const fs::path& launcherDir) {
    LauncherTrial trial;
    const fs::path recordPath = trialRecordPath(exe);
    std::error_code ec;
    if (fsEntryAt(recordPath) == FsEntry::Absent) {
        removeLeftovers(exe);
        return trial;
    }
    TrialRecord record;
    const std::string own = hashFile(toUtf8(exe));
    if (!readTrialRecord(exe, record) || own.empty() || record.hash != own) {
        // The trial of another file (a swap that failed, or was taken back before its record
        // went), or nothing this launcher wrote: this launcher is not on trial.
        fsRemove(recordPath, ec);
        removeLeftovers(exe);
        return trial;
    }
    if (record.starts == 0) {
        record.starts = 1;
        if (!writeTrialRecord(exe, record))
            logWarn("launcher: cannot count this start in %s", toUtf8(recordPath).c_str());
        logInfo("launcher: new after a self-update; the launcher before it stays until this one "
                "runs");
        trial.outcome = LauncherTrial::OnTrial;
        trial.hash = own;
        return trial;
    }

    // An earlier start of this very file began the trial and never ended it, whatever ended
    // that start: the launcher that ran before goes back under the name.
    logWarn("launcher: the launcher on trial never showed that it runs; back to the one before "
            "it");
    const fs::path old = besideExe(exe, ".old");
    if (fsEntryAt(old) == FsEntry::Absent) {
        logWarn("launcher: no launcher before it is kept; this one stays");
        fsRemove(recordPath, ec);
        return trial;
    }
    if (!putBack(exe, old, ec)) {
        // Still on trial: the next start tries again, unless this one shows that it runs.
        logWarn("launcher: cannot put the launcher before it back under %s (%s)",
                toUtf8(exe).c_str(), errorReason(ec).c_str());
        trial.outcome = LauncherTrial::OnTrial;
        trial.hash = own;
        return trial;
    }
    // Only now: stopped before this, the record still sends the next start back.
    fsRemove(recordPath, ec);

    std::vector<std::string> arguments = restartArgs;
    arguments.push_back("--updated");
    std::string error;
    bool started = false;
    try {
        started = startProcess(exe, arguments, launcherDir, error);
    } catch (const fs::filesystem_error&) {
        error = "cannot restart the launcher (an argument is not valid UTF-8)";
    }
    if (!started) {
        logWarn("launcher: %s", error.c_str());
        trial.outcome = LauncherTrial::TakenOut;
        return trial;
    }
    logInfo("launcher: started the launcher before it");
    trial.outcome = LauncherTrial::HandedBack;
    return trial;
}

void confirmLauncherTrial(const fs::path& exe, const LauncherTrial& trial) {
    if (trial.outcome != LauncherTrial::OnTrial) return;
    TrialRecord record;
    // Gone, or about another file: a later start or self-update has decided already.
    if (!readTrialRecord(exe, record) || record.hash != trial.hash) return;
    std::error_code ec;
    if (!fsRemove(trialRecordPath(exe), ec)) {
        logWarn("launcher: cannot end the trial of this launcher (%s)", errorReason(ec).c_str());
        return;
    }
    logInfo("launcher: the new launcher runs; the self-update is kept");
    // Only after the record: stopped between the two, the next start removes it as a leftover.
    // Tried once, without waiting: on Windows the old process may still run from it for a
    // moment, and this runs between the first frames; a later start removes it then.
    FsPatience none{std::chrono::milliseconds(0)};
    fsRemove(besideExe(exe, ".old"), ec, none);
}

} // namespace qv::launcher
