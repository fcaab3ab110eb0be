// What tests do to the debug privilege's state that the program never does.
// Only tests include this header.
#pragma once

namespace lystrel::linux {

/// Forgets the privilege's state, so that the next use of
/// debug_capabilities.h takes it afresh from the capability sets as they are
/// now (a test that set them up itself, in a child process, starts so).
void ForgetDebugAccessState();

}  // namespace lystrel::linux
