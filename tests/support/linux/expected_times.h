// What a Linux report must show as a socket's opening time, read from /proc
// as the test sees it: a process's start, or the boot time.
#pragma once

#include <string>

namespace lystrel::test {

/// Seconds since the epoch at which the process started, from its
/// /proc/PID/stat and the boot time in /proc/stat; -1 when unreadable.
long long StartSeconds(int pid);

/// The "Port opened at" text that a report prints for a socket held by the
/// process: its start, from /proc/PID/stat and the boot time, in local time
/// with the offset in force now.
std::string ExpectedOpenedAt(int pid);

/// The "Port opened at" text of a socket that no process holds: the boot
/// time from /proc/stat, in local time with the offset in force now.
std::string ExpectedBootTime();

}  // namespace lystrel::test
