// The one thing of the fault points that the program holds: the hook a test
// sets when it arms a fault (fault_injection_testing.cpp).
#include "fault_injection.h"

namespace lystrel::linux::detail {

bool (*faultHook)(Fault fault) = nullptr;

}  // namespace lystrel::linux::detail
