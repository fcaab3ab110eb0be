// A user id that no source gave.
#pragma once

#include <cstdint>

namespace lystrel::linux {

/// A uid when its source does not tell it: no user has it.
constexpr uint32_t kUnknownUid = UINT32_MAX;

}  // namespace lystrel::linux
