// Which process owns each socket of a run's tables: the scan of the run's
// processes (the owner iterator where the run may use it, the /proc walk
// otherwise), begun before the first table where that gains time, and the
// rule that decides when a table's unknown socket is worth scanning again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "holder_index.h"
#include "kernel_socket.h"
#include "process_identity.h"
#include "proc_walk.h"

namespace lystrel::linux {

/// Which way a scan finds the socket holders.
enum class OwnerPath {
    /// As the program chooses: the owner iterator where the run may use it
    /// (OwnerIteratorAllowed), the /proc walk otherwise. The program never
    /// takes another; tests may (owners_testing.h).
    Automatic,
    /// Always the /proc walk.
    Walk,
    /// The owner iterator whatever OwnerIteratorAllowed says, still the
    /// walk when it cannot load.
    Iterator,
};

/// A socket of a table and the process taken as its owner.
struct OwnedSocket {
    KernelSocket socket;
    /// The owner as the scan found it; pid 0 for none.
    ProcessIdentity owner;
};

class OwnerScan {
public:
    OwnerScan();
    /// Waits for a walk that BeginScan began and no scan ended.
    ~OwnerScan();
    OwnerScan(const OwnerScan&) = delete;
    OwnerScan& operator=(const OwnerScan&) = delete;

    /// Begins the run's scan by the walk, in threads of its own that read
    /// while the caller goes on (reads a table), when no scan has been made
    /// or begun; the next Scan or AssignOwners waits for them and ends that
    /// scan instead of making one. The threads hold the debug capabilities
    /// until they end; the caller lowers its own at once. Begins nothing,
    /// and returns false, where the scan would take the owner iterator, the
    /// run may use one processor only, faults are armed, the process cannot
    /// spare the descriptors a walk beside the caller needs, or memory or
    /// descriptors run out meanwhile: a scan then scans as always.
    bool BeginScan();
    /// Finds every socket holder, replacing what an earlier scan found: from
    /// the owner iterator where the run may use it and it loads, otherwise
    /// by the walk (proc_walk.h). Either way a socket is held by the process
    /// (the thread group), both give the same holders, and the run's own
    /// process is no holder of what its walk opened. Processes that end
    /// meanwhile or deny access are skipped; running out of descriptors or
    /// memory throws (files.h): a scan that could not look at every process
    /// for that reason must not name no owner.
    void Scan();
    /// Walks the processes that /proc lists now and no scan listed before,
    /// and adds what they hold: the holders of sockets made by processes
    /// started since the scan, at the cost of those processes alone. False,
    /// changing nothing, when no process appeared. A process that ended and
    /// whose pid was given to a new one is not seen as new. Throws as Scan
    /// does.
    bool AddAppearedProcesses();

    /// Gives each socket its owner (HolderIndex::OwnerOf) and fills
    /// `owners` with each owner once, by pid. The first call scans, or ends
    /// the scan BeginScan began. A scan that began before the table was
    /// read may not know the table's newest sockets; so may an older one:
    /// then a call whose table holds a socket the index does not know walks
    /// the processes that appeared since (AddAppearedProcesses). When a
    /// socket is still unknown and a new scan could find its holder,
    /// because the scans read every process (the socket is newer than the
    /// scan) or the socket is the caller's own user's (whose processes the
    /// caller may read), the run scans everything again, once in the whole
    /// run. A socket of another user when some processes could not be read
    /// is most likely held by one of those: it costs no scan at all,
    /// however many processes start meanwhile. Throws as Scan does.
    void AssignOwners(std::vector<OwnedSocket>& sockets, std::vector<ProcessIdentity>& owners);

    /// What the scans found.
    const HolderIndex& Holders() const { return index_; }
    /// How many scans of every process were made or begun: one, or two
    /// after a rescan.
    unsigned ScanCount() const { return scans_; }
    /// How many times the processes that appeared since the last scan were
    /// walked.
    unsigned AdditionCount() const { return additions_; }

private:
    friend bool ScannedByIterator(const OwnerScan& scan);

    /// Whether a scan takes the owner iterator first: where the run may use
    /// it, unless a test forced a path.
    bool TakesIterator() const;
    /// Reads one pass of the owner iterator into the index; false, changing
    /// nothing, when it cannot load or read.
    bool ScanByIterator();
    /// Gives each socket the owner the index knows and marks in `named`,
    /// by their place among the index's processes, the owners it names;
    /// true when the index knows no holder of one of the sockets.
    bool Assign(std::vector<OwnedSocket>& sockets, std::vector<char>& named) const;
    /// Whether scanning everything again could find the holder of one of
    /// the sockets Assign left without owner.
    bool RescanCouldFind(const std::vector<OwnedSocket>& sockets) const;

    HolderIndex index_;
    /// The walk BeginScan began, until a scan ends it: the one sign of a
    /// walk in flight.
    std::unique_ptr<ProcWalk> begun_;
    /// Whether the index's holders came from the owner iterator.
    bool byIterator_ = false;
    unsigned scans_ = 0;
    unsigned additions_ = 0;
};

}  // namespace lystrel::linux
