// What tests do to the debug privilege's state: test programs only.
#include "debug_capabilities_testing.h"

namespace lystrel::linux {

CapabilityChange LastDebugAccessChange() { return detail::debugAccessState.lastChange; }

// Adopts the first-use state before clearing enabled, so a later Adopt cannot set it again;
// enabled stays cleared even when the kernel refuses to lower, which is recorded as Failed.
CapabilityChange DisableDebugAccess() {
    detail::AdoptDebugAccessState();
    detail::debugAccessState.enabled = false;
    detail::debugAccessState.lastChange =
        detail::LowerDebugCapabilitiesOnce() ? CapabilityChange::Done : CapabilityChange::Failed;
    return detail::debugAccessState.lastChange;
}

void ForgetDebugAccessState() {
    const CapabilityChange last = detail::debugAccessState.lastChange;
    // The next use then reads the sets afresh, as at the first use; only lastChange survives the
    // reset.
    detail::debugAccessState = detail::DebugAccessState();
    detail::debugAccessState.lastChange = last;
}

}  // namespace lystrel::linux
