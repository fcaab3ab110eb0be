// The faked Win32 functions: each records its call, then answers from the
// script of its call index, or fails with an injected code.
#include "win32_fake.h"

#include <cstring>

#include "civil_date.h"

namespace lystrel::test::fake {
namespace {

// A day in a FILETIME's units of 100 ns.
constexpr uint64_t kDay = 864000000000ULL;

// The one fake state shared by every faked function, Fake() and Reset(); built on first use.
Win32Fake& State() {
    static Win32Fake state;
    return state;
}

// Records the call and returns its index among the calls of that function.
size_t Enter(Function function) {
    Win32Fake& fake = State();
    // Counted before the call is appended, so a function's first call has index 0: after
    // OpenProcess, CloseHandle, the next OpenProcess gets index 1.
    const size_t index = fake.CallCount(function);
    fake.sequence.push_back(function);
    return index;
}

// The injected failure code of this call, if any.
bool Injected(Function function, size_t index, DWORD& code) {
    // Failures are keyed by function and call index; a match makes the faked function fail before
    // its script is consulted.
    const auto& failures = State().failures;
    const auto found = failures.find({function, index});
    if (found == failures.end()) return false;
    code = found->second;
    return true;
}

using linux::CivilFromDays;
using linux::DaysFromCivil;

// Joins the two 32-bit halves into one count of 100 ns units; FileTimeFrom splits it back.
uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeFrom(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// Lays the services out as Windows does: the array, then each entry's texts.
void LayOutServices(const std::vector<FakeService>& services, uint8_t* buffer) {
    // Strings start right after the entry array and follow one another with their NULs, in entry
    // order. With two services named "a"/"A" and "bb"/"B" and S bytes per entry, the texts sit at
    // 2S, 2S+2, 2S+4 and 2S+7, ending at 2S+9, which ServiceBufferSize also returns.
    size_t textAt = services.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSA);
    for (size_t index = 0; index < services.size(); ++index) {
        ENUM_SERVICE_STATUS_PROCESSA entry;
        std::memset(&entry, 0, sizeof entry);
        char* name = reinterpret_cast<char*>(buffer + textAt);
        std::memcpy(name, services[index].serviceName.c_str(), services[index].serviceName.size() + 1);
        textAt += services[index].serviceName.size() + 1;
        char* display = reinterpret_cast<char*>(buffer + textAt);
        std::memcpy(display, services[index].displayName.c_str(), services[index].displayName.size() + 1);
        textAt += services[index].displayName.size() + 1;
        // The pointers aim into the caller's buffer itself, so they stay valid only as long as
        // that buffer does.
        entry.lpServiceName = name;
        entry.lpDisplayName = display;
        // Every entry is reported as a running shared-process service; only the names and process
        // ID come from the script.
        entry.ServiceStatusProcess.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
        entry.ServiceStatusProcess.dwCurrentState = SERVICE_RUNNING;
        entry.ServiceStatusProcess.dwProcessId = services[index].processId;
        // The entry is built apart and copied in bytewise, so the buffer needs no particular
        // alignment.
        std::memcpy(buffer + index * sizeof entry, &entry, sizeof entry);
    }
}

}  // namespace

const char* FunctionName(Function function) {
    switch (function) {
        case Function::GetLastError: return "GetLastError";
        case Function::SetLastError: return "SetLastError";
        case Function::WSAGetLastError: return "WSAGetLastError";
        case Function::GetCurrentProcess: return "GetCurrentProcess";
        case Function::CloseHandle: return "CloseHandle";
        case Function::OpenProcess: return "OpenProcess";
        case Function::QueryFullProcessImageNameA: return "QueryFullProcessImageNameA";
        case Function::OpenProcessToken: return "OpenProcessToken";
        case Function::LookupPrivilegeValueA: return "LookupPrivilegeValueA";
        case Function::AdjustTokenPrivileges: return "AdjustTokenPrivileges";
        case Function::FileTimeToLocalFileTime: return "FileTimeToLocalFileTime";
        case Function::FileTimeToSystemTime: return "FileTimeToSystemTime";
        case Function::WSAStartup: return "WSAStartup";
        case Function::WSAAddressToStringA: return "WSAAddressToStringA";
        case Function::ntohs: return "ntohs";
        case Function::GetExtendedTcpTable: return "GetExtendedTcpTable";
        case Function::GetExtendedUdpTable: return "GetExtendedUdpTable";
        case Function::OpenSCManagerA: return "OpenSCManagerA";
        case Function::EnumServicesStatusExA: return "EnumServicesStatusExA";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
    // Adding kDaysFrom1601To1970 puts the day count on the epoch that FileTimeToSystemTime shifts
    // back from.
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                         linux::kDaysFrom1601To1970;
    // No time zone is applied. A time of 12:30:15 adds (12*60+30)*60+15 = 45015 seconds, which
    // become 450150000000 units of 100 ns.
    const int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return static_cast<uint64_t>(seconds) * 10000000ULL;
}

DWORD ServiceBufferSize(const std::vector<FakeService>& services) {
    // Must match LayOutServices byte for byte: the entry array, then each name and display name
    // with its NUL.
    size_t size = services.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSA);
    for (const FakeService& service : services)
        size += service.serviceName.size() + 1 + service.displayName.size() + 1;
    return static_cast<DWORD>(size);
}

size_t Win32Fake::CallCount(Function function) const {
    size_t count = 0;
    for (Function called : sequence)
        if (called == function) ++count;
    return count;
}

// Injecting again for the same function and index replaces the earlier code.
void Win32Fake::Fail(Function function, size_t index, DWORD code) { failures[{function, index}] = code; }

Win32Fake& Fake() { return State(); }

// Replaces the whole state, so recorded calls, the call sequence, injected failures and scripts
// all start over.
void Reset() { State() = Win32Fake(); }

}  // namespace lystrel::test::fake

using lystrel::test::fake::Enter;
using lystrel::test::fake::Function;
using lystrel::test::fake::Injected;
using lystrel::test::fake::State;

// ---------------------------------------------------------------------------
// Last errors.

DWORD WINAPI GetLastError() {
    // Reads are recorded too, so the sequence shows where the code under test checked the last
    // error.
    Enter(Function::GetLastError);
    return State().lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    Enter(Function::SetLastError);
    State().setLastErrorCalls.push_back(dwErrCode);
    // Each value set is logged, and it becomes what GetLastError returns next.
    State().lastError = dwErrCode;
}

int WINAPI WSAGetLastError() {
    Enter(Function::WSAGetLastError);
    // Kept apart from lastError; among these fakes only WSAAddressToStringA changes it.
    return State().wsaLastError;
}

// ---------------------------------------------------------------------------
// Handles and processes.

HANDLE WINAPI GetCurrentProcess() {
    Enter(Function::GetCurrentProcess);
    // Neither scripted nor open to injected failures, though the call is still recorded.
    return lystrel::test::fake::CurrentProcessHandle();
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    const size_t index = Enter(Function::CloseHandle);
    // Like every fake below, it records the arguments before anything can fail, so failed calls
    // appear in the log too.
    State().closeHandleCalls.push_back({hObject});
    DWORD code = 0;
    // An injected failure overrides the script for this call index and sets the last error to the
    // injected code.
    if (Injected(Function::CloseHandle, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().closeHandle.For(index);
    // The last error is touched only when the answer fails, so a success leaves an earlier value
    // in place.
    if (!answer.result) State().lastError = answer.lastError;
    return answer.result;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    const size_t index = Enter(Function::OpenProcess);
    State().openProcessCalls.push_back({dwDesiredAccess, bInheritHandle, dwProcessId});
    DWORD code = 0;
    if (Injected(Function::OpenProcess, index, code)) {
        State().lastError = code;
        return nullptr;
    }
    const auto& answer = State().openProcess.For(index);
    // A null scripted handle is the failure case and carries its own last error.
    if (answer.handle == nullptr) State().lastError = answer.lastError;
    return answer.handle;
}

BOOL WINAPI QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName,
                                       PDWORD lpdwSize) {
    const size_t index = Enter(Function::QueryFullProcessImageNameA);
    // Records the buffer size on entry, before a success can overwrite it.
    State().queryImageNameCalls.push_back(
        {hProcess, dwFlags, lpExeName == nullptr, lpdwSize == nullptr, lpdwSize ? *lpdwSize : 0});
    DWORD code = 0;
    if (Injected(Function::QueryFullProcessImageNameA, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().queryImageName.For(index);
    // The script is consulted before the argument checks, so a scripted failure wins even over
    // null pointers.
    if (!answer.result) {
        State().lastError = answer.lastError;
        return answer.result;
    }
    if (lpExeName == nullptr || lpdwSize == nullptr) {
        State().lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // The buffer must hold the path and its NUL, while the size written back leaves the NUL out:
    // for an 8-character path *lpdwSize must be at least 9 and becomes 8. Too small a buffer
    // leaves both untouched.
    if (answer.path.size() + 1 > *lpdwSize) {
        State().lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::memcpy(lpExeName, answer.path.c_str(), answer.path.size() + 1);
    *lpdwSize = static_cast<DWORD>(answer.path.size());
    return answer.result;
}

// ---------------------------------------------------------------------------
// Tokens and privileges.

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    const size_t index = Enter(Function::OpenProcessToken);
    State().openProcessTokenCalls.push_back({ProcessHandle, DesiredAccess, TokenHandle == nullptr});
    DWORD code = 0;
    if (Injected(Function::OpenProcessToken, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().openProcessToken.For(index);
    if (!answer.result) {
        State().lastError = answer.lastError;
        return answer.result;
    }
    // A success with a null TokenHandle still returns TRUE without writing anything.
    if (TokenHandle != nullptr) *TokenHandle = answer.token;
    return answer.result;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    const size_t index = Enter(Function::LookupPrivilegeValueA);
    // The strings are copied into the record, with null kept apart from an empty name.
    State().lookupPrivilegeCalls.push_back({lpSystemName == nullptr, lpSystemName ? lpSystemName : "",
                                            lpName == nullptr, lpName ? lpName : "", lpLuid == nullptr});
    DWORD code = 0;
    if (Injected(Function::LookupPrivilegeValueA, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().lookupPrivilege.For(index);
    if (!answer.result) {
        State().lastError = answer.lastError;
        return answer.result;
    }
    if (lpLuid != nullptr) *lpLuid = answer.luid;
    return answer.result;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    const size_t index = Enter(Function::AdjustTokenPrivileges);
    lystrel::test::fake::AdjustPrivilegesCall call;
    // Zeroed first, so newState stays all zero when NewState is null.
    std::memset(&call, 0, sizeof call);
    call.token = TokenHandle;
    call.disableAll = DisableAllPrivileges;
    call.newStateNull = NewState == nullptr;
    // Copies exactly sizeof newState bytes, whatever privilege count NewState claims.
    if (NewState != nullptr) std::memcpy(&call.newState, NewState, sizeof call.newState);
    call.bufferLength = BufferLength;
    call.previousStateNull = PreviousState == nullptr;
    call.returnLengthNull = ReturnLength == nullptr;
    State().adjustPrivilegesCalls.push_back(call);
    DWORD code = 0;
    if (Injected(Function::AdjustTokenPrivileges, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    // Windows sets the last error on success too (0, or 1300 when not all
    // privileges were assigned).
    const auto& answer = State().adjustPrivileges.For(index);
    State().lastError = answer.lastError;
    return answer.result;
}

// ---------------------------------------------------------------------------
// Time.

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    const size_t index = Enter(Function::FileTimeToLocalFileTime);
    // A null input is recorded as 0, with the null flag telling it apart from a real zero time.
    const uint64_t input = lpFileTime ? lystrel::test::fake::FileTimeValue(*lpFileTime) : 0;
    State().localFileTimeCalls.push_back({input, lpFileTime == nullptr, lpLocalFileTime == nullptr});
    DWORD code = 0;
    if (Injected(Function::FileTimeToLocalFileTime, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().localFileTime.For(index);
    // A scripted success with a null pointer still fails with ERROR_INVALID_PARAMETER; a scripted
    // failure keeps its own code. Otherwise the offset is added modulo 2^64, so a negative offset
    // moves the time back: -36000000000 gives one hour earlier.
    if (!answer.result || lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        State().lastError = answer.result ? ERROR_INVALID_PARAMETER : answer.lastError;
        return FALSE;
    }
    *lpLocalFileTime = lystrel::test::fake::FileTimeFrom(input + static_cast<uint64_t>(answer.offset));
    return answer.result;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    const size_t index = Enter(Function::FileTimeToSystemTime);
    const uint64_t input = lpFileTime ? lystrel::test::fake::FileTimeValue(*lpFileTime) : 0;
    State().systemTimeCalls.push_back({input, lpFileTime == nullptr, lpSystemTime == nullptr});
    DWORD code = 0;
    if (Injected(Function::FileTimeToSystemTime, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().systemTime.For(index);
    if (!answer.result) {
        State().lastError = answer.lastError;
        return answer.result;
    }
    // Checked after the script, so only a scripted success reaches it; inputs with the top bit set
    // are refused.
    if (lpFileTime == nullptr || lpSystemTime == nullptr || input >= 0x8000000000000000ULL) {
        State().lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Traced for one day plus 12:30:15.250, input 864000000000 + 450152500000: days is 1 and rest
    // 450152500000, giving hour 12, minute 750 % 60 = 30, second 45015 % 60 = 15, millisecond
    // 45015250 % 1000 = 250 and day of week (1 + 1) % 7 = 2, a Tuesday.
    const uint64_t days = input / lystrel::test::fake::kDay;
    const uint64_t rest = input % lystrel::test::fake::kDay;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // kDaysFrom1601To1970 is taken off before CivilFromDays, the reverse of the shift in
    // FileTimeOf.
    lystrel::test::fake::CivilFromDays(static_cast<int64_t>(days) - lystrel::linux::kDaysFrom1601To1970, year, month, day);
    SYSTEMTIME fields;
    fields.wYear = static_cast<WORD>(year);
    fields.wMonth = static_cast<WORD>(month);
    // 1601-01-01 was a Monday; Sunday is 0.
    fields.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    fields.wDay = static_cast<WORD>(day);
    fields.wHour = static_cast<WORD>(rest / 36000000000ULL);
    fields.wMinute = static_cast<WORD>(rest / 600000000ULL % 60);
    fields.wSecond = static_cast<WORD>(rest / 10000000ULL % 60);
    fields.wMilliseconds = static_cast<WORD>(rest / 10000ULL % 1000);
    *lpSystemTime = fields;
    return answer.result;
}

// ---------------------------------------------------------------------------
// Windows Sockets.

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    const size_t index = Enter(Function::WSAStartup);
    State().wsaStartupCalls.push_back({wVersionRequested, lpWSAData == nullptr});
    DWORD code = 0;
    // An injected code becomes the return value itself; no last error of either kind is set.
    if (Injected(Function::WSAStartup, index, code)) return static_cast<int>(code);
    const auto& answer = State().wsaStartup.For(index);
    // The data is filled only on a scripted success, always with version 0x0202 whatever was
    // requested.
    if (answer.result == 0 && lpWSAData != nullptr) {
        std::memset(lpWSAData, 0, sizeof *lpWSAData);
        lpWSAData->wVersion = 0x0202;
        lpWSAData->wHighVersion = 0x0202;
    }
    return answer.result;
}

INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                               LPWSAPROTOCOL_INFOA lpProtocolInfo, LPSTR lpszAddressString,
                               LPDWORD lpdwAddressStringLength) {
    const size_t index = Enter(Function::WSAAddressToStringA);
    lystrel::test::fake::AddressToStringCall call;
    call.addressNull = lpsaAddress == nullptr;
    call.family = 0;
    if (lpsaAddress != nullptr) {
        // At most 28 bytes of the address are kept, and the family is read from the first two only
        // when both were copied; otherwise it stays 0.
        const size_t copied = dwAddressLength < 28 ? dwAddressLength : 28;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(lpsaAddress);
        call.address.assign(bytes, bytes + copied);
        if (copied >= 2) std::memcpy(&call.family, bytes, 2);
    }
    call.addressLength = dwAddressLength;
    call.protocolInfoNull = lpProtocolInfo == nullptr;
    call.bufferNull = lpszAddressString == nullptr;
    call.lengthNull = lpdwAddressStringLength == nullptr;
    call.lengthOnEntry = lpdwAddressStringLength ? *lpdwAddressStringLength : 0;
    State().addressToStringCalls.push_back(call);
    DWORD code = 0;
    if (Injected(Function::WSAAddressToStringA, index, code)) {
        // Failures here set wsaLastError rather than lastError.
        State().wsaLastError = static_cast<int>(code);
        return SOCKET_ERROR;
    }
    const auto& answer = State().addressToString.For(index);
    // A nonzero scripted result is returned as it stands, with its own WSA error.
    if (answer.result != 0) {
        State().wsaLastError = answer.wsaError;
        return answer.result;
    }
    if (lpszAddressString == nullptr || lpdwAddressStringLength == nullptr) {
        State().wsaLastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    // The length counts the NUL; too small a buffer is left untouched.
    const DWORD need = static_cast<DWORD>(answer.text.size() + 1);
    if (need > *lpdwAddressStringLength) {
        *lpdwAddressStringLength = need;
        State().wsaLastError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    std::memcpy(lpszAddressString, answer.text.c_str(), need);
    *lpdwAddressStringLength = need;
    return 0;
}

u_short WINAPI ntohs(u_short netshort) {
    Enter(Function::ntohs);
    State().ntohsCalls.push_back(netshort);
    // The value's first byte in memory is the most significant one.
    uint8_t bytes[2];
    std::memcpy(bytes, &netshort, 2);
    // Independent of host byte order: bytes 0x1F then 0x90 in memory give 0x1F90, 8080.
    return static_cast<u_short>(bytes[0] << 8 | bytes[1]);
}

// ---------------------------------------------------------------------------
// IP Helper tables.

namespace {

DWORD AnswerTableCall(Function function, lystrel::test::fake::Script<lystrel::test::fake::TableAnswer>& script,
                      std::vector<lystrel::test::fake::TableCall>& calls, PVOID buffer, PDWORD size,
                      BOOL order, ULONG family, uint32_t tableClass, ULONG reserved) {
    // Shared by both table fakes: records the call, returns an injected code as the status without
    // touching buffer or size, else answers from the script.
    const size_t index = Enter(function);
    calls.push_back({function, buffer, size == nullptr, size ? *size : 0, order, family, tableClass, reserved});
    DWORD code = 0;
    if (Injected(function, index, code)) return code;
    const auto& answer = script.For(index);
    if (buffer != nullptr && size != nullptr) {
        // Copies as much of the scripted table as *size allows, even when the status reports too
        // small a buffer: a 40-byte table into a size of 16 copies 16 bytes.
        const size_t copied = answer.table.size() < *size ? answer.table.size() : *size;
        if (copied > 0) std::memcpy(buffer, answer.table.data(), copied);
    }
    // The size is written back only when the script says so.
    if (answer.writesSize && size != nullptr) *size = answer.size;
    // The hook runs after buffer and size are written, just before the status is returned.
    if (answer.afterwards) answer.afterwards();
    return answer.status;
}

}  // namespace

DWORD WINAPI GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                 TCP_TABLE_CLASS TableClass, ULONG Reserved) {
    // The table class enum is stored as uint32_t so TCP and UDP calls share one record type.
    return AnswerTableCall(Function::GetExtendedTcpTable, State().tcpTable, State().tcpTableCalls, pTcpTable,
                           pdwSize, bOrder, ulAf, static_cast<uint32_t>(TableClass), Reserved);
}

DWORD WINAPI GetExtendedUdpTable(PVOID pUdpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf,
                                 UDP_TABLE_CLASS TableClass, ULONG Reserved) {
    return AnswerTableCall(Function::GetExtendedUdpTable, State().udpTable, State().udpTableCalls, pUdpTable,
                           pdwSize, bOrder, ulAf, static_cast<uint32_t>(TableClass), Reserved);
}

// ---------------------------------------------------------------------------
// Service Control Manager.

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    const size_t index = Enter(Function::OpenSCManagerA);
    // Only whether the machine and database names were null is recorded, not their text.
    State().openManagerCalls.push_back({lpMachineName == nullptr, lpDatabaseName == nullptr, dwDesiredAccess});
    DWORD code = 0;
    if (Injected(Function::OpenSCManagerA, index, code)) {
        State().lastError = code;
        return nullptr;
    }
    const auto& answer = State().openManager.For(index);
    if (answer.handle == nullptr) State().lastError = answer.lastError;
    return answer.handle;
}

BOOL WINAPI EnumServicesStatusExA(SC_HANDLE hSCManager, SC_ENUM_TYPE InfoLevel, DWORD dwServiceType,
                                  DWORD dwServiceState, LPBYTE lpServices, DWORD cbBufSize,
                                  LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
                                  LPDWORD lpResumeHandle, LPCSTR pszGroupName) {
    const size_t index = Enter(Function::EnumServicesStatusExA);
    // The resume handle's value on entry is recorded along with the null flags.
    State().enumServicesCalls.push_back({hSCManager, static_cast<int>(InfoLevel), dwServiceType, dwServiceState,
                                         lpServices, cbBufSize, pcbBytesNeeded == nullptr,
                                         lpServicesReturned == nullptr, lpResumeHandle == nullptr,
                                         lpResumeHandle ? *lpResumeHandle : 0, pszGroupName});
    DWORD code = 0;
    if (Injected(Function::EnumServicesStatusExA, index, code)) {
        State().lastError = code;
        return FALSE;
    }
    const auto& answer = State().enumServices.For(index);
    // Each output count is written only when the script asks and the pointer is non-null, whether
    // the call succeeds or not.
    if (answer.writesBytesNeeded && pcbBytesNeeded != nullptr) *pcbBytesNeeded = answer.bytesNeeded;
    if (answer.writesServicesReturned && lpServicesReturned != nullptr)
        *lpServicesReturned = answer.servicesReturned;
    if (answer.writesResumeHandle && lpResumeHandle != nullptr) *lpResumeHandle = answer.resumeHandle;
    if (lpServices != nullptr) {
        // A fill callback takes precedence; otherwise the scripted services are laid out only when
        // there are some and ServiceBufferSize says they fit, else the buffer is left as it was.
        if (answer.fill)
            answer.fill(lpServices, cbBufSize);
        else if (!answer.services.empty() && lystrel::test::fake::ServiceBufferSize(answer.services) <= cbBufSize)
            lystrel::test::fake::LayOutServices(answer.services, lpServices);
    }
    // The last error changes only on a scripted failure.
    if (!answer.result) State().lastError = answer.lastError;
    return answer.result;
}
