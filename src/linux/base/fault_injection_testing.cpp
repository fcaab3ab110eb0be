// The armed faults: one plan and two counts per kind of call. Test programs
// only.
#include "fault_injection_testing.h"

#include <cerrno>

namespace lystrel::linux {
namespace {

// One plan per kind of call. While the kind is armed, reached counts every call that asks, and
// failed counts the calls made to fail; ArmFault resets both, and DisarmFaults leaves both as they
// are.
struct FaultPlan {
    bool armed = false;
    int error = 0;
    unsigned occurrence = kEveryOccurrence;
    unsigned reached = 0;
    unsigned failed = 0;
};

// Indexed by the Fault value, with Count as the size, so each kind has exactly one slot.
FaultPlan plans[static_cast<unsigned>(Fault::Count)];
FaultWatcher watcher = nullptr;

FaultPlan& PlanOf(Fault fault) { return plans[static_cast<unsigned>(fault)]; }

// The watcher sees every point, armed or not. Example: armed with occurrence 3, calls one and two
// only raise reached, the third fails with the armed errno, and the fourth on passes again.
bool TakeFault(Fault fault) {
    if (watcher != nullptr) watcher(fault);
    FaultPlan& plan = PlanOf(fault);
    if (!plan.armed) return false;
    ++plan.reached;
    if (plan.error == 0) return false;
    if (plan.occurrence != kEveryOccurrence && plan.reached != plan.occurrence) return false;
    ++plan.failed;
    errno = plan.error;
    return true;
}

}  // namespace

void ArmFault(Fault fault, int error, unsigned occurrence) {
    FaultPlan& plan = PlanOf(fault);
    plan = FaultPlan();
    plan.armed = true;
    plan.error = error;
    plan.occurrence = occurrence;
    detail::faultHook = &TakeFault;
}

void WatchFaults(FaultWatcher watch) {
    watcher = watch;
    detail::faultHook = &TakeFault;
}

// The counts stay, so FaultReached and FaultFailed still answer after disarming.
void DisarmFaults() {
    for (FaultPlan& plan : plans) plan.armed = false;
    watcher = nullptr;
    detail::faultHook = nullptr;
}

unsigned FaultReached(Fault fault) { return PlanOf(fault).reached; }

unsigned FaultFailed(Fault fault) { return PlanOf(fault).failed; }

}  // namespace lystrel::linux
