// Kernel times as file times.
#include "file_time.h"

namespace lystrel::linux {
namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

uint64_t FileTimeAfterBoot(uint64_t bootSeconds, uint64_t ticks, uint64_t ticksPerSecond) {
    if (ticksPerSecond == 0) ticksPerSecond = 100;
    const uint64_t seconds = SaturatingAdd(bootSeconds, ticks / ticksPerSecond);
    // The product is taken in 128 bits: with a large tick rate it would wrap
    // in 64, and the fraction is below one second's worth either way.
    const uint64_t fraction = static_cast<uint64_t>(
        static_cast<unsigned __int128>(ticks % ticksPerSecond) * kFileTimePerSecond / ticksPerSecond);
    return SaturatingAdd(SaturatingAdd(kUnixEpochFileTime, SaturatingMultiply(seconds, kFileTimePerSecond)),
                         fraction);
}

}  // namespace lystrel::linux
