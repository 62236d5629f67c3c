// Reading the kernel's list of file locks. Only the field that names the file is taken; the
// others (the kind of lock, its owner, the range) differ between kernels and decide nothing here.
#include "update/posix/lock_list.h"

namespace qv::launcher {

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The inode of a "major:minor:inode" field; false for any other word.
bool fileField(std::string_view word, std::uint64_t& inode) {
    const std::size_t first = word.find(':');
    const std::size_t second = first == std::string_view::npos ? first : word.find(':', first + 1);
    if (first == 0 || second == std::string_view::npos || second == first + 1 ||
        second + 1 == word.size())
        return false;
    for (std::size_t i = 0; i < second; ++i) {
        if (i != first && !isHex(word[i])) return false;
    }
    std::uint64_t value = 0;
    for (const char c : word.substr(second + 1)) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    inode = value;
    return true;
}

} // namespace

bool lockedInodes(std::string_view list, std::vector<std::uint64_t>& inodes) {
    inodes.clear();
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        bool named = false;
        bool blank = true;
        // The line number ("1:") has one colon only, so the first word with two is the file.
        while (!line.empty() && !named) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            blank = false;
            line.remove_prefix(start);
            const std::size_t stop = line.find_first_of(" \t");
            std::uint64_t inode = 0;
            if (fileField(line.substr(0, stop), inode)) {
                inodes.push_back(inode);
                named = true;
            }
            line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
        }
        if (!named && !blank) return false;
    }
    return true;
}

} // namespace qv::launcher
