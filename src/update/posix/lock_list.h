// The kernel's list of file locks (/proc/locks on Linux) as the POSIX side of the folder lock
// reads it: every lock held or waited for on the machine, of any process, with the device and
// inode number of its file, for any reader.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::launcher {

// The inode numbers of the files the list names, one for each of its lines, in its order. Each
// line names its file as the kernel writes it, "major:minor:inode" with the device in hex and
// the inode in decimal, after a line number ("1:") and the lock's kind, mode and owner. False
// when a line names no file in that form: a list that cannot be read says nothing.
bool lockedInodes(std::string_view list, std::vector<std::uint64_t>& inodes);

} // namespace qv::launcher
