// The Service Control Manager over systemd: OpenSCManagerA and
// EnumServicesStatusExA list the processes of running service units.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer.h"
#include "service_scan.h"
#include "win32.h"

using namespace lystrel;

namespace {

// Codes of this file that the shared declarations do not name.
constexpr DWORD kErrorInvalidName = 123;
constexpr DWORD kErrorDatabaseDoesNotExist = 1065;

// The service types and states a caller may ask for.
constexpr DWORD kKnownServiceTypes = 0x1FF;

// The manager behind an SC_HANDLE. An enumeration's first call scans /proc
// and keeps the result until a call returns the last entry, so that the size
// call and the fetch (and every resumed call) see the same services even
// while processes come and go.
struct ServiceManager : win32::HandleObject {
    DWORD access = 0;
    bool enumerating = false;
    std::vector<kernel::ServiceProcess> services;
};

bool IsLocalName(LPCSTR name) { return name == nullptr || name[0] == '\0'; }

bool IsActiveDatabase(LPCSTR name) {
    return name == nullptr || std::strcmp(name, "ServicesActive") == 0;
}

// The bytes one entry takes: its record and its two NUL-terminated texts.
size_t EntrySize(const kernel::ServiceProcess& service) {
    return sizeof(ENUM_SERVICE_STATUS_PROCESSA) + service.serviceName.size() + 1 +
           service.displayName.size() + 1;
}

// Writes entries [first, first + count) into the buffer: the array first,
// then the texts, with pointers into the buffer.
void WriteEntries(const std::vector<kernel::ServiceProcess>& services, size_t first, size_t count,
                  LPBYTE buffer) {
    char* text = reinterpret_cast<char*>(buffer + count * sizeof(ENUM_SERVICE_STATUS_PROCESSA));
    for (size_t index = 0; index < count; ++index) {
        const kernel::ServiceProcess& service = services[first + index];
        ENUM_SERVICE_STATUS_PROCESSA entry;
        std::memset(&entry, 0, sizeof entry);
        entry.lpServiceName = text;
        std::memcpy(text, service.serviceName.c_str(), service.serviceName.size() + 1);
        text += service.serviceName.size() + 1;
        entry.lpDisplayName = text;
        std::memcpy(text, service.displayName.c_str(), service.displayName.size() + 1);
        text += service.displayName.size() + 1;
        entry.ServiceStatusProcess.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        entry.ServiceStatusProcess.dwCurrentState = SERVICE_RUNNING;
        entry.ServiceStatusProcess.dwProcessId = service.pid;
        std::memcpy(buffer + index * sizeof entry, &entry, sizeof entry);
    }
}

}  // namespace

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    // Only this machine's manager is reachable.
    if (!IsLocalName(lpMachineName)) {
        win32::SetError(win32::kRpcServerUnavailable);
        return nullptr;
    }
    if (!IsActiveDatabase(lpDatabaseName)) {
        win32::SetError(std::strcmp(lpDatabaseName, "ServicesFailed") == 0 ? kErrorDatabaseDoesNotExist
                                                                           : kErrorInvalidName);
        return nullptr;
    }
    void* handle = nullptr;
    try {
        auto manager = std::make_unique<ServiceManager>();
        manager->access = dwDesiredAccess;
        handle = win32::RegisterHandle(std::move(manager));
    } catch (...) {
        win32::SetError(win32::ExhaustionError());
        return nullptr;
    }
    win32::SetError(ERROR_SUCCESS);
    return handle;
}

namespace {

// The manager behind a handle that may enumerate, with the arguments checked;
// null, with the last error set, otherwise.
ServiceManager* EnumeratingManager(SC_HANDLE handle, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE buffer,
                                   DWORD size, LPDWORD bytesNeeded, LPDWORD returned) {
    auto* manager = handle == nullptr ? nullptr : dynamic_cast<ServiceManager*>(win32::LookupHandle(handle));
    DWORD error = ERROR_SUCCESS;
    if (manager == nullptr)
        error = ERROR_INVALID_HANDLE;
    else if (level != SC_ENUM_PROCESS_INFO)
        error = ERROR_INVALID_LEVEL;
    else if ((manager->access & SC_MANAGER_ENUMERATE_SERVICE) == 0)
        error = ERROR_ACCESS_DENIED;
    else if (bytesNeeded == nullptr || returned == nullptr || type == 0 || (type & ~kKnownServiceTypes) != 0 ||
             state == 0 || (state & ~SERVICE_STATE_ALL) != 0 || (buffer == nullptr && size != 0))
        error = ERROR_INVALID_PARAMETER;
    if (error == ERROR_SUCCESS) return manager;
    win32::SetError(error);
    return nullptr;
}

// Starts an enumeration: scans /proc and keeps the result on the manager.
// Running out of descriptors or memory fails the call: a scan cut short
// would name processes without their services, or a service by its name
// instead of its description. False, with the last error set, then.
bool StartEnumeration(ServiceManager& manager) {
    try {
        manager.services = kernel::ScanServiceProcesses();
    } catch (...) {
        manager.services = std::vector<kernel::ServiceProcess>();
        win32::SetError(win32::ExhaustionError());
        return false;
    }
    manager.enumerating = true;
    return true;
}

}  // namespace

BOOL WINAPI EnumServicesStatusExA(SC_HANDLE hSCManager, SC_ENUM_TYPE InfoLevel, DWORD dwServiceType,
                                  DWORD dwServiceState, LPBYTE lpServices, DWORD cbBufSize,
                                  LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
                                  LPDWORD lpResumeHandle, LPCSTR pszGroupName) {
    ServiceManager* manager = EnumeratingManager(hSCManager, InfoLevel, dwServiceType, dwServiceState, lpServices,
                                                 cbBufSize, pcbBytesNeeded, lpServicesReturned);
    if (manager == nullptr) return FALSE;
    if (!manager->enumerating && !StartEnumeration(*manager)) return FALSE;
    const std::vector<kernel::ServiceProcess>& all = manager->services;

    // Every listed service is a running Win32 service in no load-order group:
    // asking for drivers only, for stopped services only or for a named group
    // lists none.
    const bool listed = (dwServiceType & SERVICE_WIN32) != 0 && (dwServiceState & SERVICE_ACTIVE) != 0 &&
                        (pszGroupName == nullptr || pszGroupName[0] == '\0');
    const size_t total = listed ? all.size() : 0;

    // The resume handle is the index of the next entry of the enumeration.
    size_t first = lpResumeHandle == nullptr ? 0 : *lpResumeHandle;
    if (first > total) first = total;

    size_t used = 0;
    size_t count = 0;
    while (first + count < total && used + EntrySize(all[first + count]) <= cbBufSize) {
        used += EntrySize(all[first + count]);
        ++count;
    }
    if (count > 0) WriteEntries(all, first, count, lpServices);
    *lpServicesReturned = static_cast<DWORD>(count);

    if (first + count < total) {
        size_t rest = 0;
        for (size_t index = first + count; index < total; ++index) rest += EntrySize(all[index]);
        *pcbBytesNeeded = static_cast<DWORD>(rest);
        if (lpResumeHandle != nullptr) *lpResumeHandle = static_cast<DWORD>(first + count);
        win32::SetError(ERROR_MORE_DATA);
        return FALSE;
    }

    // The enumeration is complete: the next one scans afresh.
    *pcbBytesNeeded = 0;
    if (lpResumeHandle != nullptr) *lpResumeHandle = 0;
    manager->enumerating = false;
    manager->services = std::vector<kernel::ServiceProcess>();
    win32::SetError(ERROR_SUCCESS);
    return TRUE;
}
