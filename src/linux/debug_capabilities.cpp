// Capability sets through capget/capset, version 3 (two 32-bit words per set).
#include "debug_capabilities.h"
#include "debug_capabilities_testing.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "fault_injection.h"

namespace lystrel::linux {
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

// The privilege's state. At the first use, capabilities that are already
// effective (root, or a binary given them as effective) count as enabled,
// and are lowered. The sets are read once and kept: only this module changes
// them, and a raise and a lower then cost one capset each. Plain statics:
// the program has one thread.
bool adopted = false;
bool enabled = false;
bool known = false;
// Whether the process reads every file whatever its debug capabilities: its
// effective set held CAP_DAC_OVERRIDE at the first use (root, in practice).
bool overridesAccess = false;
CapabilitySets current;

// Puts both capabilities into the effective set or takes them out; false
// when the kernel refuses, which leaves the sets as they were.
bool SetEffective(bool raise) {
    if (!known) {
        if (!ReadSets(current)) return false;
        known = true;
    }
    CapabilitySets wanted = current;
    bool changed = false;
    for (int capability : kDebugCapabilities) {
        __user_cap_data_struct& word = wanted.data[capability / 32];
        if (Holds(word.effective, capability) == raise) continue;
        if (raise)
            word.effective |= Bit(capability);
        else
            word.effective &= ~Bit(capability);
        changed = true;
    }
    if (!changed) return true;
    if (!WriteSets(wanted)) {
        known = false;  // read them afresh next time
        return false;
    }
    current = wanted;
    return true;
}

void Adopt() {
    if (adopted) return;
    adopted = true;
    known = ReadSets(current);
    if (!known) return;
    enabled = AllIn(current, true);
    overridesAccess = Holds(current.data[CAP_DAC_OVERRIDE / 32].effective, CAP_DAC_OVERRIDE);
    if (!overridesAccess) SetEffective(false);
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
    if (overridesAccess && !SetEffective(true)) return CapabilityChange::Failed;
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
    if (!overridesAccess) SetEffective(false);
}

void ForgetDebugAccessState() {
    adopted = false;
    enabled = false;
    known = false;
    overridesAccess = false;
}

DebugAccess::DebugAccess() {
    Adopt();
    if (enabled && !overridesAccess) raised_ = SetEffective(true);
}

DebugAccess::~DebugAccess() {
    if (raised_) SetEffective(false);
}

}  // namespace lystrel::linux
