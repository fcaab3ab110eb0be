// Capability sets through capget/capset, version 3 (two 32-bit words per set).
#include "debug_capabilities.h"
#include "debug_capabilities_testing.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "fault_injection.h"

namespace lystrel::kernel {
namespace {

constexpr int kDebugCapabilities[] = {CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH};

struct CapabilitySets {
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
};

bool ReadSets(CapabilitySets& sets) {
    sets = CapabilitySets{};
    sets.header.version = _LINUX_CAPABILITY_VERSION_3;
    sets.header.pid = 0;
    return !Faulted(Fault::CapabilityGet) && syscall(SYS_capget, &sets.header, sets.data) == 0;
}

bool WriteSets(CapabilitySets& sets) {
    sets.header.version = _LINUX_CAPABILITY_VERSION_3;
    sets.header.pid = 0;
    return !Faulted(Fault::CapabilitySet) && syscall(SYS_capset, &sets.header, sets.data) == 0;
}

uint32_t Bit(int capability) { return uint32_t{1} << (capability % 32); }

bool Holds(uint32_t set, int capability) { return (set & Bit(capability)) != 0; }

bool AllIn(const CapabilitySets& sets, bool effective) {
    for (int capability : kDebugCapabilities) {
        const __user_cap_data_struct& word = sets.data[capability / 32];
        if (!Holds(effective ? word.effective : word.permitted, capability)) return false;
    }
    return true;
}

// Puts both capabilities into the effective set or takes them out; false
// when the kernel refuses.
bool SetEffective(bool raise) {
    CapabilitySets sets;
    if (!ReadSets(sets)) return false;
    bool changed = false;
    for (int capability : kDebugCapabilities) {
        __user_cap_data_struct& word = sets.data[capability / 32];
        if (Holds(word.effective, capability) == raise) continue;
        if (raise)
            word.effective |= Bit(capability);
        else
            word.effective &= ~Bit(capability);
        changed = true;
    }
    return !changed || WriteSets(sets);
}

// The privilege's state. At the first use, capabilities that are already
// effective (root, or a binary given them as effective) count as enabled,
// and are lowered. Plain statics: the program has one thread.
bool adopted = false;
bool enabled = false;

void Adopt() {
    if (adopted) return;
    adopted = true;
    CapabilitySets sets;
    if (!ReadSets(sets)) return;
    enabled = AllIn(sets, true);
    SetEffective(false);
}

}  // namespace

CapabilityChange EnableDebugAccess() {
    Adopt();
    CapabilitySets sets;
    if (!ReadSets(sets)) return CapabilityChange::Failed;
    // Reading other users' descriptors and images needs both capabilities,
    // so a process that holds only one of them gets neither.
    if (!AllIn(sets, false)) return CapabilityChange::NotAllHeld;
    enabled = true;
    return CapabilityChange::Done;
}

CapabilityChange DisableDebugAccess() {
    Adopt();
    enabled = false;
    return SetEffective(false) ? CapabilityChange::Done : CapabilityChange::Failed;
}

bool DebugAccessEnabled() {
    Adopt();
    return enabled;
}

void EnsureDebugCapabilitiesLowered() {
    Adopt();
    SetEffective(false);
}

void ForgetDebugAccessState() {
    adopted = false;
    enabled = false;
}

DebugAccess::DebugAccess() {
    Adopt();
    if (enabled) raised_ = SetEffective(true);
}

DebugAccess::~DebugAccess() {
    if (raised_) SetEffective(false);
}

}  // namespace lystrel::kernel
