// What tests do to the debug privilege's state that the program never does.
// Only tests include this header, and only test programs link its
// definitions (debug_capabilities_testing.cpp).
#pragma once

#include "debug_capabilities_state.h"

namespace lystrel::linux {

/// The outcome of the last EnableDebugAccess or DisableDebugAccess.
CapabilityChange LastDebugAccessChange();

/// Disables the privilege: no later scope raises the capabilities.
CapabilityChange DisableDebugAccess();

/// Forgets the privilege's state, so that the next use of
/// debug_capabilities.h takes it afresh from the capability sets as they are
/// now (a test that set them up itself, in a child process, starts so).
void ForgetDebugAccessState();

}  // namespace lystrel::linux
