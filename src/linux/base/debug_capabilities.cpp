// Capability sets through capget/capset, version 3 (two 32-bit words per set).
#include "debug_capabilities.h"
#include "debug_capabilities_state.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "fault_injection.h"

namespace lystrel::linux {
namespace {

// The capability sets as one 64-bit mask per set: bit N is capability N.
using CapabilityMask = uint64_t;

constexpr CapabilityMask MaskOf(int capability) { return CapabilityMask{1} << capability; }

constexpr CapabilityMask kDebugCapabilities = MaskOf(CAP_SYS_PTRACE) | MaskOf(CAP_DAC_READ_SEARCH);
// What loading and reading the owner iterator needs: CAP_BPF and
// CAP_PERFMON, or CAP_SYS_ADMIN on its own, which holds both.
constexpr CapabilityMask kIteratorCapabilities = MaskOf(CAP_BPF) | MaskOf(CAP_PERFMON);
constexpr CapabilityMask kIteratorCapabilityAdmin = MaskOf(CAP_SYS_ADMIN);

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

CapabilityMask Effective(const CapabilitySets& sets) {
    return CapabilityMask{sets.data[0].effective} | CapabilityMask{sets.data[1].effective} << 32;
}

CapabilityMask Permitted(const CapabilitySets& sets) {
    return CapabilityMask{sets.data[0].permitted} | CapabilityMask{sets.data[1].permitted} << 32;
}

void SetEffectiveMask(CapabilitySets& sets, CapabilityMask effective) {
    sets.data[0].effective = static_cast<uint32_t>(effective);
    sets.data[1].effective = static_cast<uint32_t>(effective >> 32);
}

bool AllIn(CapabilityMask set, CapabilityMask wanted) { return (set & wanted) == wanted; }

// The privilege's state (debug_capabilities_state.h). The sets are read
// once and kept: only this module changes them, and a raise and a lower then
// cost one capset each. Plain statics: capabilities belong to a thread, and
// only the run's main thread calls this module; the owner walk's threads
// inherit the sets of the scope they were started in and change nothing.
bool& adopted = detail::debugAccessState.adopted;
bool& enabled = detail::debugAccessState.enabled;
bool& known = detail::debugAccessState.known;
bool& overridesAccess = detail::debugAccessState.overridesAccess;
CapabilitySets current;

// Puts the capabilities of `mask` into the effective set or takes them out;
// false when the kernel refuses, which leaves the sets as they were.
bool SetEffective(CapabilityMask mask, bool raise) {
    if (!known) {
        if (!ReadSets(current)) return false;
        known = true;
    }
    const CapabilityMask before = Effective(current);
    const CapabilityMask after = raise ? before | mask : before & ~mask;
    if (after == before) return true;
    CapabilitySets wanted = current;
    SetEffectiveMask(wanted, after);
    if (!WriteSets(wanted)) {
        known = false;  // read them afresh next time
        return false;
    }
    current = wanted;
    return true;
}

// Takes the capabilities of `mask` out of the effective set. Where the
// kernel refuses, the capabilities must not stay in force for the rest of
// the run: the process gives them up for good (out of the permitted set
// too, which needs no privilege) and enables nothing again. Should even that
// be refused, the run cannot keep its promise that the capabilities are in
// force only while needed, and ends at once with status 1, its report cut
// short, rather than go on with them.
void Lower(CapabilityMask mask) {
    if (SetEffective(mask, false)) return;
    enabled = false;
    CapabilitySets sets;
    if (ReadSets(sets)) {
        const CapabilityMask kept = Permitted(sets) & ~mask;
        SetEffectiveMask(sets, Effective(sets) & ~mask);
        sets.data[0].permitted = static_cast<uint32_t>(kept);
        sets.data[1].permitted = static_cast<uint32_t>(kept >> 32);
        if (WriteSets(sets)) {
            current = sets;
            known = true;
            return;
        }
    }
    known = false;
    _exit(1);
}

// The iterator's capabilities that the process holds: CAP_BPF and
// CAP_PERFMON where it holds both, else CAP_SYS_ADMIN where it holds that;
// none otherwise.
CapabilityMask IteratorCapabilitiesOf(CapabilityMask permitted) {
    if (AllIn(permitted, kIteratorCapabilities)) return kIteratorCapabilities;
    if (AllIn(permitted, kIteratorCapabilityAdmin)) return kIteratorCapabilityAdmin;
    return 0;
}

void Adopt() {
    if (adopted) return;
    adopted = true;
    known = ReadSets(current);
    if (!known) return;
    enabled = AllIn(Effective(current), kDebugCapabilities);
    overridesAccess = AllIn(Effective(current), MaskOf(CAP_DAC_OVERRIDE));
    if (!overridesAccess) Lower(kDebugCapabilities | IteratorCapabilitiesOf(Permitted(current)));
}

}  // namespace

namespace detail {

DebugAccessState debugAccessState;

void AdoptDebugAccessState() { Adopt(); }

bool LowerDebugCapabilitiesOnce() { return SetEffective(kDebugCapabilities, false); }

}  // namespace detail

namespace {

CapabilityChange Enable() {
    Adopt();
    CapabilitySets sets;
    if (!ReadSets(sets)) return CapabilityChange::Failed;
    // Reading other users' descriptors and images needs both capabilities,
    // so a process that holds only one of them gets neither.
    if (!AllIn(Permitted(sets), kDebugCapabilities)) return CapabilityChange::NotAllHeld;
    enabled = true;
    if (overridesAccess && !SetEffective(kDebugCapabilities, true)) return CapabilityChange::Failed;
    return CapabilityChange::Done;
}

}  // namespace

void EnableDebugAccess() { detail::debugAccessState.lastChange = Enable(); }

bool DebugAccessEnabled() {
    Adopt();
    return enabled;
}

bool DebugAccessRaises() {
    Adopt();
    return enabled && !overridesAccess;
}

void EnsureDebugCapabilitiesLowered() {
    Adopt();
    if (!overridesAccess) Lower(kDebugCapabilities);
}

bool OwnerIteratorCapabilitiesHeld() {
    Adopt();
    return known && IteratorCapabilitiesOf(Permitted(current)) != 0;
}

DebugAccess::DebugAccess() {
    Adopt();
    if (enabled && !overridesAccess) raised_ = SetEffective(kDebugCapabilities, true);
}

DebugAccess::~DebugAccess() {
    if (raised_) Lower(kDebugCapabilities);
}

OwnerIteratorAccess::OwnerIteratorAccess() {
    Adopt();
    if (!known) return;
    const CapabilityMask wanted = IteratorCapabilitiesOf(Permitted(current));
    // Only what is not effective yet is raised, and only that is lowered
    // at the end: capabilities that root keeps effective stay so.
    const CapabilityMask missing = wanted & ~Effective(current);
    if (missing != 0 && SetEffective(missing, true)) raised_ = missing;
    held_ = wanted != 0 && (missing == 0 || raised_ != 0);
}

OwnerIteratorAccess::~OwnerIteratorAccess() {
    if (raised_ != 0) Lower(raised_);
}

}  // namespace lystrel::linux
