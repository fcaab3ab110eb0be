/*
 * Replaces every global operator new and delete form in this test program with a malloc and free
 * pair that can be told to fail once. FailNext sets a shared flag; the next allocation clears it,
 * adds one to the failure count and throws std::bad_alloc, while the nothrow forms turn that throw
 * into null. The destructor clears a flag that no allocation used up, so the failure cannot reach
 * a later test. Failed reads a count that is never reset, so callers compare it before and after
 * the code under test.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// The program has one thread.
bool failNext = false;
// Counts only the failures that FailNext asked for; a null from malloc throws without being
// counted here.
std::size_t failed = 0;  // since the program began

void* Allocate(std::size_t size) {
    if (failNext) {
        // Cleared before the throw, so exactly one allocation fails and the next one succeeds.
        failNext = false;
        ++failed;
        throw std::bad_alloc();
    }
    // A zero-byte request asks malloc for one byte, because malloc(0) may give null, which the
    // next line would report as running out of memory.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Goes through the same Allocate, so a requested failure also reaches nothrow callers, as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Forwards to the nothrow scalar form, so array requests share its failure handling.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every form frees with std::free to match the malloc in Allocate; the sized and nothrow forms
// ignore their extra argument.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace lystrel::test {

void FailingAllocations::FailNext() { failNext = true; }

FailingAllocations::~FailingAllocations() { failNext = false; }

std::size_t FailingAllocations::Failed() const { return failed; }

}  // namespace lystrel::test
