// The tool's owner mapping alone: one owner scan, as the tool makes it, then
// the sorted list "INODE PID", one line per socket inode, with the pid the
// scan takes as its owner when the socket's user is not known (the lowest
// pid that holds it): the same list as lystrel_plain_walk prints.
//
//   lystrel_owner_map            the path the tool would take
//   lystrel_owner_map walk       the /proc walk, whatever the run may use
//   lystrel_owner_map iterator   the owner iterator (exit 2 when it cannot load)
//   lystrel_owner_map PATH -c    only the count of socket inodes, to time the
//                                scan without the printing
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "debug_capabilities.h"
#include "owner_scan.h"
#include "owners_testing.h"

int main(int argc, char** argv) {
    using namespace lystrel::linux;
    OwnerPath path = OwnerPath::Automatic;
    if (argc > 1 && std::strcmp(argv[1], "walk") == 0) path = OwnerPath::Walk;
    if (argc > 1 && std::strcmp(argv[1], "iterator") == 0) path = OwnerPath::Iterator;
    ForceOwnerPath(path);
    EnableDebugAccess();
    OwnerScan index;
    index.Scan();
    if (path == OwnerPath::Iterator && !ScannedByIterator(index)) return 2;
    if (argc > 2 && std::strcmp(argv[2], "-c") == 0) {
        std::printf("%zu\n", ScannedInodeCount(index));
        return 0;
    }
    for (const SocketHolding& holding : ScannedOwners(index))
        std::printf("%" PRIu64 " %" PRIu32 "\n", holding.inode, holding.pid);
    return 0;
}
