// Which entry of the game folder a release path finds, asked of the disk. Where names ignore case
// (always on Windows; on other hosts an exFAT or FAT disk, a FUSE mount, an ext4 folder with case
// folding) "Data/File.pak" finds "data/file.pak", and the launcher must neither keep a dropped
// file in the way of a new one nor remove the file it has just placed, or a player's, under
// another spelling. Every disk folds by its own table (exFAT's finds "σ" at "ς", Windows'
// does not; Windows' finds "ა" at "Ა", exFAT's does not), so no table of the launcher's
// decides which entry a name finds: the folder's listing does, and the file system's identity
// of a file where it has one. Inode numbers alone cannot tell: a FUSE mount may give each
// spelling one of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/manifest.h"

namespace qv::launcher {

// The key under which a folder's index files a name or a path: one byte per character, ASCII
// letters in upper case, the rest of ASCII ("/" too) as it is, the characters that some disks'
// tables fold with an ASCII letter as that letter (İ and ı with I, ſ with S, the Kelvin sign with
// K), every other character as one and the same mark. Two names that a disk folding one
// character at a time may see as one have one key; names with one key may still be two.
std::string caseKey(std::string_view name);

class DiskCase {
  public:
    explicit DiskCase(std::filesystem::path game) : game_(std::move(game)) {}

    enum class Found {
        Nothing, // a name on the way finds no entry
        Told,    // the disk's entry is known: spelled holds the path as the folders list it
        Several, // the disk finds an entry that more than one listed name may be
        Unknown, // the disk finds an entry that no listed name is known to be (its table folds
                 // beyond one character at a time), or a folder on the way cannot be listed
    };

    // The path as the folders on the way list it: at each name, the name under which its folder
    // lists the entry found there. That is the name itself where the folder lists it so;
    // otherwise the one listed name with the name's key, or among several the one the file
    // system gives the identity of the entry found. Each folder is listed and indexed once, when
    // first needed: a name removed since should be forgotten (below), one added since is not
    // seen.
    Found listedSpelling(std::string_view path, std::string& spelled);

    // Whether the two release paths lead to one entry: Yes only where the disk says so (both
    // found at one listed entry, or, where names may differ in case, at two names of which one is
    // a link that leads to the other); No where it says they do not or one finds nothing; Unknown
    // otherwise. A path that is not valid UTF-8 finds nothing.
    enum class Same { Yes, No, Unknown };
    Same sameEntry(std::string_view a, std::string_view b);

    // Two of the entries, with other contents, whose paths the disk finds at one entry: no
    // folder can hold both files. False when there are none that the disk tells so. Only paths
    // of one key are asked about, so a release of paths that no table folds together costs no
    // look at the disk.
    bool oneEntryForTwo(const std::vector<const Entry*>& entries, const Entry*& first,
                        const Entry*& second);

    // The entry listed at the path (as listedSpelling spells it) was removed.
    void forget(std::string_view spelled);

    // Why the first name that the listing could not tell was left untold ("this disk may find
    // σა at ςა or σᲐ, and nothing there tells which"); empty while there was none.
    const std::string& firstUntold() const { return untold_; }

  private:
    struct Listing {
        bool listed = false;
        // Key -> the names (UTF-8) listed under it. A name that is no valid Unicode is left
        // out: no table that folds case maps characters to a sequence that is not one, so it
        // is never another spelling of a release path.
        std::unordered_multimap<std::string, std::string> byKey;
    };
    // The folder or file at the path relative to the game folder, as the folders list it.
    std::filesystem::path onDisk(std::string_view relative) const;
    // The folder at the path relative to the game folder ("" for the game folder itself), as
    // the folders list it, listed and indexed when first asked for.
    const Listing& listing(const std::string& folder);
    // The name under which that folder lists the entry found at name; found then points into
    // the folder's index.
    Found listedName(const std::string& folder, std::string_view name, std::string_view& found);

    std::filesystem::path game_;
    std::unordered_map<std::string, Listing> folders_; // by their paths as spelled
    std::string untold_;
};

} // namespace qv::launcher
