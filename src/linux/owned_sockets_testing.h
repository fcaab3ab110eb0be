// What tests read of the owned-socket reads that the program has no use
// for. Only tests include this header.
#pragma once

namespace lystrel::kernel {

/// How many /proc scans the reads have made since the root last changed.
unsigned OwnerScanCount();

}  // namespace lystrel::kernel
