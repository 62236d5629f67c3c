// Releases that turn a file into a folder or a folder into a file in other letter case, or
// spell a path anew, which a game folder where names ignore case (Windows; an exFAT disk) must
// take in one update, each beside the same swap in the same spelling. Compared by the names as
// such a folder sees them: it may keep a folder's old spelling. Rows with the player's files in
// spellings that one disk's table folds with the release's and another's does not are compared
// as listed, with what each kind of disk holds after the update.
#pragma once

#include <string>
#include <vector>

#include "release_fixture.h"
#include "update/manifest.h"

namespace qv::launcher::test {

// How the disk under the game folder compares names.
enum class NameFold {
    None,    // it tells case apart (the game folder here, natively)
    Windows, // by Windows' table (wine's file calls in a folder here)
    Exfat,   // by exFAT's own table (the exFAT image, natively and under wine)
};

struct CaseSwap {
    const char* name;
    Files before; // installed first
    Files after;  // the update
    // The player's own files, written after the first install; the folder is then compared as
    // listed.
    Files players = {};
    // What the folder holds after the update where that disk's table makes it other than the
    // release and the player's files (the player's notes file aside); empty where it does not.
    Files exfatAfter = {};
    Files windowsAfter = {};
    // Where exFAT's table finds two paths of the update at one entry: the status of every run,
    // which changes nothing.
    const char* exfatRefusal = nullptr;
};

inline std::vector<CaseSwap> caseSwaps() {
    const std::string exe = "the game\n";
    return {
        {"a file A becomes a folder a",
         {{"corvanthe.exe", exe}, {"A", "a file\n"}},
         {{"corvanthe.exe", exe}, {"a/b", "inside\n"}}},
        {"a folder a becomes a file A",
         {{"corvanthe.exe", exe}, {"a/b", "inside\n"}},
         {{"corvanthe.exe", exe}, {"A", "a file\n"}}},
        {"a folder Data becomes a file data",
         {{"corvanthe.exe", exe}, {"Data/x.pak", "x\n"}, {"Data/deep/y.pak", "y\n"}},
         {{"corvanthe.exe", exe}, {"data", "a file\n"}}},
        {"a file data becomes a folder Data",
         {{"corvanthe.exe", exe}, {"data", "a file\n"}},
         {{"corvanthe.exe", exe}, {"Data/x.pak", "x\n"}, {"Data/deep/y.pak", "y\n"}}},
        {"Data/File.pak is spelled data/file.pak, with new content",
         {{"corvanthe.exe", exe}, {"Data/File.pak", "level 1\n"}},
         {{"corvanthe.exe", exe}, {"data/file.pak", "level 2\n"}}},
        {"Data/File.pak is spelled data/file.pak, content kept",
         {{"corvanthe.exe", exe}, {"Data/File.pak", "level 1\n"}},
         {{"corvanthe.exe", exe}, {"data/file.pak", "level 1\n"}}},
        {"a file a becomes a folder a",
         {{"corvanthe.exe", exe}, {"a", "a file\n"}},
         {{"corvanthe.exe", exe}, {"a/b", "inside\n"}}},
        {"a folder data becomes a file data",
         {{"corvanthe.exe", exe}, {"data/x.pak", "x\n"}},
         {{"corvanthe.exe", exe}, {"data", "a file\n"}}},
        // One folder where names ignore case, which lists the spelling it was made with: the
        // dropped file goes whichever spelling its path gives the folder.
        {"data/x.pak beside Data/a is dropped",
         {{"corvanthe.exe", exe}, {"Data/a", "a\n"}, {"data/x.pak", "x\n"}},
         {{"corvanthe.exe", exe}, {"Data/a", "a\n"}}},
        {"Data/x.pak beside data/a is dropped",
         {{"corvanthe.exe", exe}, {"data/a", "a\n"}, {"Data/x.pak", "x\n"}},
         {{"corvanthe.exe", exe}, {"data/a", "a\n"}}},
        {"Readme.txt is spelled readme.txt",
         {{"corvanthe.exe", exe}, {"Readme.txt", "v1\n"}},
         {{"corvanthe.exe", exe}, {"readme.txt", "v2\n"}}},
        // Names that exFAT's own table folds and the launcher's keeps apart (final sigma), each
        // beside the same change in one spelling.
        {"\xCF\x82.txt is dropped for \xCF\x83.txt",
         {{"corvanthe.exe", exe}, {"\xCF\x82.txt", "final sigma\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83.txt", "sigma\n"}}},
        {"\xCF\x83.txt gets new content",
         {{"corvanthe.exe", exe}, {"\xCF\x83.txt", "sigma 1\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83.txt", "sigma 2\n"}}},
        {"data/\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.txt is spelled "
         "data/\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3.txt",
         {{"corvanthe.exe", exe}, {"data/\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82.txt", "1\n"}},
         {{"corvanthe.exe", exe}, {"data/\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3.txt", "2\n"}}},
        {"a folder \xCF\x82 becomes a file \xCF\x83",
         {{"corvanthe.exe", exe}, {"\xCF\x82/x.pak", "x\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83", "a file\n"}}},
        {"a folder \xCF\x83 becomes a file \xCF\x83",
         {{"corvanthe.exe", exe}, {"\xCF\x83/x.pak", "x\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83", "a file\n"}}},
        {"a file \xCF\x82 becomes a folder \xCF\x83",
         {{"corvanthe.exe", exe}, {"\xCF\x82", "a file\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83/x.pak", "x\n"}}},
        // exFAT's table finds "σა" at "ςა" and keeps "σᲐ" apart; Windows' finds "σა"
        // at "σᲐ" and keeps "ςა" apart. On exFAT the folder "ςა" (made under the first
        // spelling) and the player's "σᲐ" are both names the dropped "σა" may find, and
        // nothing on the disk tells which: the dropped file stays rather than the player's.
        {"\xCF\x83\xE1\x83\x90/save.dat beside \xCF\x82\xE1\x83\x90/other.dat is dropped, the "
         "player keeps \xCF\x83\xE1\xB2\x90/save.dat",
         {{"corvanthe.exe", exe},
          {"\xCF\x82\xE1\x83\x90/other.dat", "other\n"},
          {"\xCF\x83\xE1\x83\x90/save.dat", "save 1\n"},
          {"\xCF\x83\xE1\x83\x90/slot.dat", "slot 1\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x82\xE1\x83\x90/other.dat", "other\n"}},
         {{"\xCF\x83\xE1\xB2\x90/save.dat", "the player's save\n"},
          {"\xCF\x83\xE1\xB2\x90/slot.dat", "the player's slot\n"}},
         {{"corvanthe.exe", exe},
          {"\xCF\x82\xE1\x83\x90/other.dat", "other\n"},
          {"\xCF\x82\xE1\x83\x90/save.dat", "save 1\n"},
          {"\xCF\x82\xE1\x83\x90/slot.dat", "slot 1\n"},
          {"\xCF\x83\xE1\xB2\x90/save.dat", "the player's save\n"},
          {"\xCF\x83\xE1\xB2\x90/slot.dat", "the player's slot\n"}}},
        // On exFAT the new spelling finds the old file, and the dropped spelling may be the
        // file just placed; where Windows' table folds, the player's file is the release's.
        {"\xCF\x82\xE1\x83\x90/data.pak is spelled \xCF\x83\xE1\x83\x90/data.pak, with new "
         "content, the player has \xCF\x83\xE1\xB2\x90/data.pak",
         {{"corvanthe.exe", exe}, {"\xCF\x82\xE1\x83\x90/data.pak", "level 1\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83\xE1\x83\x90/data.pak", "level 2\n"}},
         {{"\xCF\x83\xE1\xB2\x90/data.pak", "the player's level\n"}},
         {{"corvanthe.exe", exe},
          {"\xCF\x82\xE1\x83\x90/data.pak", "level 2\n"},
          {"\xCF\x83\xE1\xB2\x90/data.pak", "the player's level\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x83\xE1\xB2\x90/data.pak", "level 2\n"}}},
        // Two files of the update that exFAT's table finds at one entry.
        {"\xCF\x83.txt joins \xCF\x82.txt with other content",
         {{"corvanthe.exe", exe}, {"\xCF\x82.txt", "final sigma\n"}},
         {{"corvanthe.exe", exe}, {"\xCF\x82.txt", "final sigma\n"}, {"\xCF\x83.txt", "sigma\n"}},
         {},
         {},
         {},
         "cannot install \xCF\x83.txt (the same file as \xCF\x82.txt on this disk)"},
    };
}

// The player's own file beside the swapped paths, which every update keeps.
inline const char* const kPlayersFile = "notes.txt";
inline const char* const kPlayersContent = "the player's own\n";

// A path as a folder that ignores case compares it: the launcher's table, and the final sigma
// that exFAT's table folds beside it.
inline std::string diskFolded(const std::string& path) {
    std::string out = foldCase(path);
    for (std::size_t at = out.find("\xCF\x82"); at != std::string::npos; at = out.find("\xCF\x82"))
        out.replace(at, 2, "\xCE\xA3");
    return out;
}

// The files by their paths as a folder that ignores case compares them; two spellings of one
// path (two files on a disk that tells case apart) show as such.
inline Files foldedNames(const Files& files) {
    Files out;
    for (const auto& [path, content] : files) {
        if (!out.emplace(diskFolded(path), content).second) out[path + " (a second spelling)"];
    }
    return out;
}

inline bool comparedAsListed(const CaseSwap& swap) {
    return !swap.players.empty() || !swap.exfatAfter.empty() || !swap.windowsAfter.empty() ||
           swap.exfatRefusal;
}

// The folder's files as the row compares them.
inline Files seen(const CaseSwap& swap, const Files& listed) {
    return comparedAsListed(swap) ? listed : foldedNames(listed);
}

// What the folder must hold after the update: the release and the player's files, unless the
// disk's table makes it other.
inline Files seenAfter(const CaseSwap& swap, NameFold fold) {
    Files expected = fold == NameFold::Exfat     ? swap.exfatAfter
                     : fold == NameFold::Windows ? swap.windowsAfter
                                                 : Files{};
    if (expected.empty()) {
        expected = swap.after;
        expected.insert(swap.players.begin(), swap.players.end());
    }
    expected[kPlayersFile] = kPlayersContent;
    return seen(swap, expected);
}

// The refusal the row expects where the disk folds names so; null where the update completes.
inline const char* refusal(const CaseSwap& swap, NameFold fold) {
    return fold == NameFold::Exfat ? swap.exfatRefusal : nullptr;
}

} // namespace qv::launcher::test
