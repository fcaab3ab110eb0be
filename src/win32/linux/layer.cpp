// The Win32 faces' last error and handle table.
#include "layer.h"

#include <new>
#include <unordered_map>

#include "files.h"

namespace lystrel::win32 {
namespace {

// Per thread, because that is GetLastError's contract on Windows: a thread
// reads the error of its own last call. It is the one piece of per-thread
// state the layer keeps; the program has one thread, so the handle table and
// the other statics of the faces need no lock.
thread_local uint32_t lastError = 0;

using HandleTable = std::unordered_map<void*, std::unique_ptr<HandleObject>>;

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles may outlive statics
    return *table;
}

}  // namespace

void SetError(uint32_t code) { lastError = code; }

uint32_t Error() { return lastError; }

uint32_t ExhaustionError() {
    constexpr uint32_t kTooManyOpenFiles = 4;
    constexpr uint32_t kNotEnoughMemory = 8;
    try {
        throw;
    } catch (const kernel::OutOfDescriptors&) {
        return kTooManyOpenFiles;
    } catch (const std::bad_alloc&) {
        return kNotEnoughMemory;
    } catch (...) {
        return kErrorGenFailure;
    }
}

void* RegisterHandle(std::unique_ptr<HandleObject> object) {
    void* handle = object.get();
    Handles().emplace(handle, std::move(object));
    return handle;
}

HandleObject* LookupHandle(void* handle) {
    HandleTable& table = Handles();
    auto found = table.find(handle);
    return found == table.end() ? nullptr : found->second.get();
}

bool ReleaseHandle(void* handle) {
    HandleTable& table = Handles();
    auto found = table.find(handle);
    if (found == table.end()) return false;
    table.erase(found);
    return true;
}

}  // namespace lystrel::win32
