// The walk of /proc over the run's cores: /proc is listed once, and each of N
// threads reads every Nth process's descriptor tables with a reader of its
// own (process_descriptors.h). The threads share nothing but the open /proc
// folder and the list of pids, which no one changes while they run; their
// findings are merged once every thread has ended, so what the walk finds
// does not depend on how many threads walked.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "files.h"
#include "process_descriptors.h"
#include "process_identity.h"

namespace lystrel::linux {

/// How many threads walk `processes` processes: one per processor the run
/// may use (its CPU affinity), at most 8, and at most one per 32 processes,
/// as a thread costs more than walking a few processes; at least one. One
/// while a test has armed faults (fault_injection.h), whose counts follow
/// the order of the calls.
unsigned WalkThreadCount(size_t processes);

/// What a walk found.
struct WalkFindings {
    /// Sorted by inode, then pid.
    std::vector<SocketHolder> holders;
    /// The processes that hold sockets, in no order.
    std::vector<ProcessIdentity> processes;
    /// Every process the walk listed, ascending: those it read, and those
    /// that ended or could not be read.
    std::vector<uint32_t> pids;
    /// Whether /proc was listed whole and every process listed was read (or
    /// had ended).
    bool complete = true;
};

/// Opens the root's /proc for listing; -1 with errno set when it cannot.
int OpenProcFolder();

/// Appends to `fresh` the pids that the open /proc folder `proc` lists and
/// `known` (ascending) does not hold, in the order /proc lists them; false
/// when the listing failed before its end.
bool ListProcesses(int proc, const std::vector<uint32_t>& known, std::vector<uint32_t>& fresh);

/// Whether the process can open `count` more descriptors now: a walk begun
/// beside the caller needs its own few while the caller reads a table.
bool DescriptorsToSpare(unsigned count);

/// A walk under way.
class ProcWalk {
public:
    /// Lists the processes under the root's /proc that `known` (ascending)
    /// does not hold and starts reading their descriptor tables, spread
    /// over WalkThreadCount threads. In the background every share goes to
    /// a thread; otherwise the calling thread walks the first share itself
    /// (and that of any thread that could not start) before it returns.
    /// Called inside a DebugAccess scope: the threads inherit its
    /// capabilities and hold them until they end, whatever the caller's
    /// scope does meanwhile. Running out of descriptors or memory before a
    /// thread starts throws (files.h).
    ProcWalk(const std::vector<uint32_t>& known, bool background);
    /// Waits for the threads that still run.
    ~ProcWalk();
    ProcWalk(const ProcWalk&) = delete;
    ProcWalk& operator=(const ProcWalk&) = delete;

    /// Waits for the threads; then walks on this thread any share whose
    /// thread could not start or get a descriptor table of its own, and
    /// last the run's own process, without the walk's threads, which have
    /// ended by then: the run never takes itself or its walk for holders
    /// of anything its walk threads opened. Running out of descriptors or
    /// memory, in any thread, throws once every thread has ended. Called
    /// once, inside a DebugAccess scope.
    WalkFindings Finish();

private:
    struct Share;
    static void* RunShare(void* share);
    /// Walks the share on the calling thread; what stops it is kept in it.
    void Walk(Share& share) noexcept;
    void Join();

    const Descriptor proc_;
    /// The processes to walk, in the order /proc lists them.
    std::vector<uint32_t> pids_;
    /// The run's own pid as the root's /proc numbers it, when it is listed
    /// among `pids_`; 0 otherwise.
    uint32_t ownPid_ = 0;
    bool listedWhole_ = true;
    size_t step_ = 1;
    std::vector<std::unique_ptr<Share>> shares_;
};

}  // namespace lystrel::linux
