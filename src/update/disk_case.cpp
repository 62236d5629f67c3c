// Telling which entry of the game folder a path finds by what the game folder's disk holds.
#include "update/disk_case.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "update/fs_os.h"

namespace fs = std::filesystem;

namespace qv::launcher {

namespace {

// The next "/"-separated name of the path from start on; start moves past it.
std::string_view nextName(std::string_view path, std::size_t& start) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view name = path.substr(start, end - start);
    start = end + 1;
    return name;
}

} // namespace

std::string caseKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            key += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            ++end;
        const std::string_view character = name.substr(at, end - at);
        // One table upper-cases ı to I, another lower-cases İ to i, ſ is an s in upper case or
        // folded, the Kelvin sign a k in lower case or folded: a disk may find the ASCII name
        // at any of them. No other character has an ASCII letter as its case partner.
        if (character == "\xC4\xB0" || character == "\xC4\xB1") {
            key += 'I';
        } else if (character == "\xC5\xBF") {
            key += 'S';
        } else if (character == "\xE2\x84\xAA") {
            key += 'K';
        } else {
            key += '\x80';
        }
        at = end;
    }
    return key;
}

fs::path DiskCase::onDisk(std::string_view relative) const {
    return relative.empty() ? game_ : game_ / pathFromUtf8(std::string(relative));
}

const DiskCase::Listing& DiskCase::listing(const std::string& folder) {
    const auto [at, added] = folders_.try_emplace(folder);
    Listing& listing = at->second;
    if (!added) return listing;
    std::vector<FsFolderEntry> inside;
    std::error_code ec;
    if (!fsListFolder(onDisk(folder), inside, ec)) return listing;
    listing.listed = true;
    listing.byKey.reserve(inside.size());
    for (const FsFolderEntry& entry : inside) {
        try {
            std::string name = toUtf8(entry.path.filename());
            std::string key = caseKey(name);
            listing.byKey.emplace(std::move(key), std::move(name));
        } catch (const fs::filesystem_error&) {
            // Not valid Unicode: no spelling of a release path (header).
        }
    }
    return listing;
}

DiskCase::Found DiskCase::listedName(const std::string& folder, std::string_view name,
                                     std::string_view& found) {
    const Listing& inside = listing(folder);
    std::vector<const std::string*> possible;
    if (inside.listed) {
        const auto [first, last] = inside.byKey.equal_range(caseKey(name));
        for (auto at = first; at != last; ++at) {
            if (at->second == name) {
                found = at->second;
                return Found::Told;
            }
            possible.push_back(&at->second);
        }
    }
    const std::string prefix = folder.empty() ? folder : folder + '/';
    const fs::path own = onDisk(prefix + std::string(name));
    if (fsEntryAt(own) == FsEntry::Absent) return Found::Nothing;
    if (!inside.listed || possible.empty()) {
        if (untold_.empty()) {
            untold_ = inside.listed ? "this disk finds " + std::string(name) +
                                          " at an entry listed under no name it can be"
                                    : "the folder of " + std::string(name) + " cannot be listed";
        }
        return Found::Unknown;
    }
    if (possible.size() == 1) {
        found = *possible.front();
        return Found::Told;
    }
    // Several listed names may be the one found. Where the file system gives one entry one
    // identity, that identity tells; a FUSE mount gives each spelling one of its own, and then
    // nothing on the disk tells them apart.
    const std::string* same = nullptr;
    std::size_t matches = 0;
    for (const std::string* listed : possible) {
        std::error_code ec;
        if (fs::equivalent(own, onDisk(prefix + *listed), ec) && ++matches == 1) same = listed;
    }
    if (matches == 1) {
        found = *same;
        return Found::Told;
    }
    if (untold_.empty()) {
        std::vector<std::string> names;
        for (const std::string* listed : possible)
            names.push_back(*listed);
        std::sort(names.begin(), names.end());
        untold_ = "this disk may find " + std::string(name) + " at ";
        for (std::size_t i = 0; i < names.size(); ++i)
            untold_ += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        untold_ += ", and nothing there tells which";
    }
    return Found::Several;
}

DiskCase::Found DiskCase::listedSpelling(std::string_view path, std::string& spelled) {
    spelled.clear();
    std::size_t at = 0;
    try {
        while (at <= path.size()) {
            // What is spelled so far is the folder the name is looked up in.
            std::string_view found;
            const Found here = listedName(spelled, nextName(path, at), found);
            if (here != Found::Told) return here;
            if (!spelled.empty()) spelled += '/';
            spelled += found;
        }
    } catch (const fs::filesystem_error&) {
        return Found::Nothing; // not valid UTF-8: no file of the folder
    }
    return Found::Told;
}

DiskCase::Same DiskCase::sameEntry(std::string_view a, std::string_view b) {
    std::string atA;
    std::string atB;
    const Found foundA = listedSpelling(a, atA);
    const Found foundB = listedSpelling(b, atB);
    if (foundA == Found::Nothing || foundB == Found::Nothing) return Same::No;
    if (foundA != Found::Told || foundB != Found::Told) return Same::Unknown;
    if (atA == atB) return Same::Yes;
    // Two names a folder lists may still lead to one file: a link under one of them. Equal
    // identities say so; where names always ignore case, two listed spellings of one name
    // cannot both be there.
    if (fsNamesAlwaysIgnoreCase()) return Same::No;
    std::error_code ec;
    return fs::equivalent(onDisk(atA), onDisk(atB), ec) ? Same::Yes : Same::No;
}

bool DiskCase::oneEntryForTwo(const std::vector<const Entry*>& entries, const Entry*& first,
                              const Entry*& second) {
    // The keys that more than one path has, found in one pass; a release has few or none.
    std::unordered_map<std::string, bool> shared;
    shared.reserve(entries.size());
    bool any = false;
    for (const Entry* entry : entries) {
        const auto [at, added] = shared.try_emplace(caseKey(entry->path), false);
        if (!added) at->second = any = true;
    }
    if (!any) return false;
    // Those paths by the entry the disk finds them at, in the order the entries come in.
    std::unordered_map<std::string, const Entry*> atEntry;
    std::string spelled;
    for (const Entry* entry : entries) {
        if (!shared[caseKey(entry->path)] || listedSpelling(entry->path, spelled) != Found::Told)
            continue;
        const auto [at, added] = atEntry.try_emplace(spelled, entry);
        if (!added && at->second->hash != entry->hash) {
            first = at->second;
            second = entry;
            return true;
        }
    }
    return false;
}

void DiskCase::forget(std::string_view spelled) {
    const std::size_t slash = spelled.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                             : spelled.substr(0, slash));
    const std::string_view name = spelled.substr(slash + 1);
    const auto listed = folders_.find(folder);
    if (listed == folders_.end()) return;
    auto& byKey = listed->second.byKey;
    const auto [first, last] = byKey.equal_range(caseKey(name));
    for (auto it = first; it != last; ++it) {
        if (it->second == name) {
            byKey.erase(it);
            return;
        }
    }
}

} // namespace qv::launcher
