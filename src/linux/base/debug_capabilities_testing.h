// What tests do to the debug privilege's state that the program never does.
// Only tests include this header.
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

/// The outcome of the last EnableDebugAccess or DisableDebugAccess.
CapabilityChange LastDebugAccessChange();

/// Disables the privilege: no later scope raises the capabilities.
CapabilityChange DisableDebugAccess();

/// Forgets the privilege's state, so that the next use of
/// debug_capabilities.h takes it afresh from the capability sets as they are
/// now (a test that set them up itself, in a child process, starts so).
void ForgetDebugAccessState();

}  // namespace lystrel::linux
