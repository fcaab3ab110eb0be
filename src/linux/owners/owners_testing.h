// What tests read of an owner scan that the program has no use for, and the
// path and thread count they make its scans take. Only tests and benchmarks
// include this header, and only they link its definitions
// (owners_testing.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "owner_iterator.h"
#include "owner_scan.h"

namespace lystrel::linux {

/// Makes every later scan take the path; Automatic again restores the
/// program's own choice.
void ForceOwnerPath(OwnerPath path);

/// Makes every later walk use `threads` threads, however many processes it
/// walks, unless faults are armed; 0 restores the program's own count
/// (WalkThreadCount).
void ForceWalkThreads(unsigned threads);

/// How many distinct socket inodes the scan found.
size_t ScannedInodeCount(const OwnerScan& scan);

/// Whether the scan's holders came from the owner iterator.
bool ScannedByIterator(const OwnerScan& scan);

/// Each socket inode the scan found, ascending, with the owner that
/// HolderIndex::OwnerOf gives when the socket's user is not known and that
/// owner's start as the scan found it.
std::vector<SocketHolding> ScannedOwners(const OwnerScan& scan);

/// The pid of the socket's owner (HolderIndex::OwnerOf), or none.
std::optional<uint32_t> OwnerPidOf(const OwnerScan& scan, uint64_t inode, uint32_t socketUid = kUnknownUid);

/// The start of the holder `pid` as the scan found it; kUnknownStart for a
/// pid the scan did not find.
uint64_t StartOf(const OwnerScan& scan, uint32_t pid);

/// The owner of the holder's /proc/PID folder as the scan found it, or none.
std::optional<uint32_t> FolderUserOf(const OwnerScan& scan, uint32_t pid);

}  // namespace lystrel::linux
