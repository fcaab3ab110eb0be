// What test cases leave on the host beyond their own process (control
// groups, copies of the tool in folders others can reach), and its sweep. A
// case cleans up after itself on every path it controls; a run that is
// killed (Ctrl-C, a CI timeout, the out-of-memory killer) cannot, so the
// next case that makes such state first sweeps what runs that no longer
// live left behind.
#pragma once

namespace lystrel::test {

/// The names that such state starts with: the control groups of the
/// real-systemd containers and of the hardened-/proc services (one per
/// hierarchy), and the folders of ReachableCopy.
constexpr const char* kContainerGroupPrefix = "lystrel-real-systemd-";
constexpr const char* kServiceGroupPrefix = "lystrel-test-";
constexpr const char* kReachableCopyPrefix = "lystrel-unprivileged-";

/// Held by every case that makes state which could outlive its process,
/// for as long as that state may exist. Taking it when no other run holds
/// it (no test process that still lives has such state) first sweeps what
/// ended runs left: their control groups, with any process still in them
/// ended through handles, and their folders of this user's. A lock that
/// any other run holds leaves everything where it is: it may be that run's.
/// The kernel lets go of the lock when the process ends, however it ends.
/// The lock lies in a folder that only this user may write (root's in /run);
/// where another user made that folder first, or may write it, the lock
/// throws std::runtime_error with the reason rather than run without it.
class HostStateLock {
public:
    HostStateLock();
    ~HostStateLock();
    HostStateLock(const HostStateLock&) = delete;
    HostStateLock& operator=(const HostStateLock&) = delete;
    /// Whether taking the lock swept (no other run held it).
    bool Swept() const { return swept_; }

private:
    int fd_ = -1;
    bool swept_ = false;
};

}  // namespace lystrel::test
