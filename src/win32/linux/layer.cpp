// The Win32 faces' last error and handle table.
#include "layer.h"

#include <mutex>
#include <unordered_map>

namespace lystrel::win32 {
namespace {

thread_local uint32_t lastError = 0;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<void*, std::unique_ptr<HandleObject>> objects;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;  // never destroyed: handles may outlive statics
    return *table;
}

}  // namespace

void SetError(uint32_t code) { lastError = code; }

uint32_t Error() { return lastError; }

void* RegisterHandle(std::unique_ptr<HandleObject> object) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    void* handle = object.get();
    table.objects.emplace(handle, std::move(object));
    return handle;
}

HandleObject* LookupHandle(void* handle) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.objects.find(handle);
    return found == table.objects.end() ? nullptr : found->second.get();
}

bool ReleaseHandle(void* handle) {
    std::unique_ptr<HandleObject> object;
    {
        HandleTable& table = Handles();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.objects.find(handle);
        if (found == table.objects.end()) return false;
        object = std::move(found->second);
        table.objects.erase(found);
    }
    return true;
}

}  // namespace lystrel::win32
