// How tests arm the fault points of fault_injection.h and read what they
// did. Only tests include this header, and only test programs link its
// definitions (fault_injection_testing.cpp); the program never arms a fault.
#pragma once

#include "fault_injection.h"

namespace lystrel::linux {

/// Arm with this occurrence to fail every call of the kind.
constexpr unsigned kEveryOccurrence = 0;

/// Makes calls of the kind fail with `error`: every call, or only the
/// occurrence-th call (counting from 1) after arming. Several kinds may be
/// armed at once; arming a kind again replaces its plan and its count. Armed
/// with error 0, the kind's calls are counted and none fails, so that a test
/// can tell whether its path reached them.
void ArmFault(Fault fault, int error, unsigned occurrence = kEveryOccurrence);
/// Called at every fault point reached, before its plan is looked at, until
/// DisarmFaults: lets a test see the process's state at the moment of a call.
using FaultWatcher = void (*)(Fault fault);
void WatchFaults(FaultWatcher watcher);

/// Disarms every kind and ends the watching. The counts of the last arming of each kind stay
/// readable until the kind is armed again.
void DisarmFaults();
/// How often a call of the kind was reached since it was armed, failed or not.
unsigned FaultReached(Fault fault);
/// How often a call of the kind was made to fail since it was armed.
unsigned FaultFailed(Fault fault);

}  // namespace lystrel::linux
