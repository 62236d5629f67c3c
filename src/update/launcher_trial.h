// The trial of a new launcher: from the self-update that puts it under the launcher's name until
// it shows itself that it runs (the front end: its window, OpenGL context and renderer are up and
// its first frame is presented). The answer lives on disk, in a record beside the executable
// (its full name with ".trial" appended) that names the new launcher's hash and counts its
// starts, so that it does not depend on the old process living on or on how the new one ends.
// While the record is there, the launcher that ran before stays under ".old": a start that finds
// the trial already begun by an earlier start of the same file knows that start never showed that
// it runs (it crashed, ended, hung and was killed), and goes back to ".old".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::launcher {

struct TrialRecord {
    std::string hash;         // the launcher on trial: 64 lower-case hex digits, BLAKE2b-256
    std::uint32_t starts = 0; // its starts that began the trial: 0 at the swap
};

// The record's path: the executable's path with ".trial" appended.
std::filesystem::path trialRecordPath(const std::filesystem::path& exe);

// Writes the record durably, through writeFileAtomic, so that its name never holds half of one.
bool writeTrialRecord(const std::filesystem::path& exe, const TrialRecord& record);

// The record beside the executable; false when none can be read there (absent, unreadable, or
// not a record at all).
bool readTrialRecord(const std::filesystem::path& exe, TrialRecord& record);

// What a start of the launcher found, and so what it does next.
struct LauncherTrial {
    enum Outcome {
        // No trial: the leftovers of earlier self-updates were removed.
        NotOnTrial,
        // The first start of a new launcher since the swap; the one before it stays under
        // ".old" until confirmLauncherTrial.
        OnTrial,
        // An earlier start of this launcher never showed that it runs: the launcher before it is
        // back under the name and was started; this process ends at once.
        HandedBack,
        // As HandedBack, but the launcher put back could not be started: this process goes on,
        // and does not replace the launcher (the file under the name is no longer its own).
        TakenOut,
    };
    Outcome outcome = NotOnTrial;
    std::string hash; // this launcher's file, while OnTrial
};

// Called early at every start (after finishLauncherSwap, before anything that could fail) with
// the running executable's path, the restart arguments (the command line's arguments without
// "--updated") and the launcher folder. Going back starts the launcher put back under the name
// with those arguments and "--updated", in the launcher folder.
LauncherTrial beginLauncherTrial(const std::filesystem::path& exe,
                                 const std::vector<std::string>& restartArgs,
                                 const std::filesystem::path& launcherDir);

// Ends the trial that beginLauncherTrial began, once the launcher has shown that it runs: its
// record goes (only while it still names this launcher), then the launcher before it, where the
// system lets it (on Windows the old process may still run from it; a later start removes it).
// Nothing happens when this start was not on trial.
void confirmLauncherTrial(const std::filesystem::path& exe, const LauncherTrial& trial);

} // namespace qv::launcher
