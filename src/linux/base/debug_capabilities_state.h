// The debug privilege's state, which debug_capabilities.cpp keeps and what
// tests do to it (debug_capabilities_testing.cpp) reaches. The readers use
// debug_capabilities.h instead.
#pragma once

namespace lystrel::linux {

/// The outcome of a change to the debug privilege.
enum class CapabilityChange {
    /// The privilege is now as asked.
    Done,
    /// Some debug capability is not in the permitted set; nothing was changed.
    NotAllHeld,
    /// The kernel refused to read or set the capability sets.
    Failed,
};

namespace detail {

struct DebugAccessState {
    /// Whether the sets were taken at the first use: capabilities that were
    /// effective then (root, or a binary given them as effective) count as
    /// enabled, and are lowered.
    bool adopted = false;
    bool enabled = false;
    /// Whether the kept copy of the sets is the kernel's.
    bool known = false;
    /// Whether the process reads every file whatever its debug capabilities:
    /// its effective set held CAP_DAC_OVERRIDE at the first use (root, in
    /// practice).
    bool overridesAccess = false;
    /// The outcome of the last EnableDebugAccess.
    CapabilityChange lastChange = CapabilityChange::Done;
};

extern DebugAccessState debugAccessState;

/// Takes the sets at the first use (see DebugAccessState::adopted).
void AdoptDebugAccessState();
/// Takes the debug capabilities out of the effective set; false, changing
/// nothing, when the kernel refuses.
bool LowerDebugCapabilitiesOnce();

}  // namespace detail
}  // namespace lystrel::linux
