// The process's capability sets as tests read and change them, through
// capget and capset directly, apart from the layer under test.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace lystrel::test {

struct Capabilities {
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
};

/// This process's sets; all empty when capget fails.
inline Capabilities ReadCapabilities() {
    Capabilities caps;
    std::memset(&caps, 0, sizeof caps);
    caps.header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &caps.header, caps.data) != 0) std::memset(caps.data, 0, sizeof caps.data);
    return caps;
}

inline bool WriteCapabilities(Capabilities caps) {
    caps.header.version = _LINUX_CAPABILITY_VERSION_3;
    caps.header.pid = 0;
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

inline bool Has(const Capabilities& caps, int capability, bool effective) {
    const __user_cap_data_struct& word = caps.data[capability / 32];
    return ((effective ? word.effective : word.permitted) >> (capability % 32)) & 1;
}

/// The effective set as one 64-bit mask.
inline uint64_t EffectiveMask(const Capabilities& caps) {
    return caps.data[0].effective | (uint64_t{caps.data[1].effective} << 32);
}

}  // namespace lystrel::test
