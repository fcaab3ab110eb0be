// Memory that runs out on demand: this test program replaces the global
// operator new, which fails (throws std::bad_alloc, or gives null for the
// nothrow forms) for the allocation a FailingAllocations scope makes fail,
// and otherwise allocates as usual.
#pragma once

#include <cstddef>

namespace lystrel::test {

class FailingAllocations {
public:
    FailingAllocations() = default;
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    /// The next allocation fails; the ones after it succeed again.
    void FailNext();
    /// How many allocations have failed since the program began.
    std::size_t Failed() const;
};

}  // namespace lystrel::test
