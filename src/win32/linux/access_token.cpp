// Access tokens and privileges. A token stands for the calling process's
// capability sets; the debug privilege is the pair of capabilities that
// debug_capabilities.h names, and it is the only privilege a token holds.
// Every privilege name Windows defines has its LUID, so that a lookup answers
// as on Windows; adjusting any other privilege reports it as not held.
#include <cstring>
#include <memory>

#include "debug_capabilities.h"
#include "layer.h"
#include "privilege_names.h"
#include "win32.h"

using namespace lystrel;

namespace {

constexpr DWORD kSePrivilegeRemoved = 0x00000004;
constexpr LUID kDebugPrivilege = {20, 0};

// The token behind a token handle, with the access it was opened for.
struct AccessToken : win32::HandleObject {
    DWORD access = 0;
};

using win32::kFirstPrivilegeLuid;
using win32::kPrivilegeNames;

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// Privilege names compare without regard to case, as on Windows.
bool SameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char lowerA = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char lowerB = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (lowerA != lowerB) return false;
    }
    return *a == *b;
}

}  // namespace

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    // Only the calling process's own token can be opened: capability sets of
    // other processes cannot be changed.
    if (ProcessHandle != win32::CurrentProcessHandle()) {
        win32::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (TokenHandle == nullptr) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        auto token = std::make_unique<AccessToken>();
        token->access = DesiredAccess;
        *TokenHandle = win32::RegisterHandle(std::move(token));
    } catch (...) {
        win32::SetError(win32::ExhaustionError());
        return FALSE;
    }
    win32::SetError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (lpSystemName != nullptr && lpSystemName[0] != '\0') {
        win32::SetError(win32::kRpcServerUnavailable);
        return FALSE;
    }
    if (lpName == nullptr || lpLuid == nullptr) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD index = 0;
    for (const char* name : kPrivilegeNames) {
        // On success the last error stays as it was: it is defined only for
        // a failing call (Wine leaves it alone too).
        if (SameName(lpName, name)) {
            lpLuid->LowPart = kFirstPrivilegeLuid + index;
            lpLuid->HighPart = 0;
            return TRUE;
        }
        ++index;
    }
    win32::SetError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

namespace {

// What a call asks of the debug privilege: raise, lower or leave it; and
// whether it names privileges the token does not hold.
enum class Wish { Keep, Enable, Disable };

struct Request {
    Wish wish = Wish::Keep;
    bool unknownPrivilege = false;
};

Request ReadRequest(BOOL disableAll, const TOKEN_PRIVILEGES* newState) {
    Request request;
    if (disableAll) {
        request.wish = Wish::Disable;
        return request;
    }
    // The entries follow the count; read them where they lie, whatever the
    // declared array length.
    const LUID_AND_ATTRIBUTES* entries = newState->Privileges;
    for (DWORD index = 0; index < newState->PrivilegeCount; ++index) {
        LUID_AND_ATTRIBUTES entry;
        std::memcpy(&entry, entries + index, sizeof entry);
        if (!SameLuid(entry.Luid, kDebugPrivilege)) {
            request.unknownPrivilege = true;
        } else if (entry.Attributes & kSePrivilegeRemoved) {
            request.wish = Wish::Disable;
        } else {
            request.wish = (entry.Attributes & SE_PRIVILEGE_ENABLED) ? Wish::Enable : Wish::Disable;
        }
    }
    return request;
}

// Writes the previous state: the debug privilege as it was, listed when the
// call changes it. False, with the last error set, for a buffer too small.
bool WritePreviousState(Wish wish, bool wasEnabled, DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                        PDWORD returnLength) {
    const bool changes = (wish == Wish::Enable && !wasEnabled) || (wish == Wish::Disable && wasEnabled);
    const DWORD needed = static_cast<DWORD>(sizeof(DWORD) + (changes ? sizeof(LUID_AND_ATTRIBUTES) : 0));
    *returnLength = needed;
    if (bufferLength < needed) {
        win32::SetError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    previousState->PrivilegeCount = changes ? 1 : 0;
    if (changes) {
        LUID_AND_ATTRIBUTES previous;
        previous.Luid = kDebugPrivilege;
        previous.Attributes = wasEnabled ? SE_PRIVILEGE_ENABLED : 0;
        std::memcpy(previousState->Privileges, &previous, sizeof previous);
    }
    return true;
}

}  // namespace

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    auto* token =
        TokenHandle == nullptr ? nullptr : dynamic_cast<AccessToken*>(win32::LookupHandle(TokenHandle));
    if (token == nullptr) {
        win32::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((token->access & TOKEN_ADJUST_PRIVILEGES) == 0 ||
        (PreviousState != nullptr && (token->access & TOKEN_QUERY) == 0)) {
        win32::SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if ((!DisableAllPrivileges && NewState == nullptr) || (PreviousState != nullptr && ReturnLength == nullptr)) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    const Request request = ReadRequest(DisableAllPrivileges, NewState);
    if (PreviousState != nullptr && !WritePreviousState(request.wish, kernel::DebugAccessEnabled(), BufferLength,
                                                        PreviousState, ReturnLength))
        return FALSE;

    kernel::CapabilityChange change = kernel::CapabilityChange::Done;
    if (request.wish == Wish::Enable) change = kernel::EnableDebugAccess();
    if (request.wish == Wish::Disable) change = kernel::DisableDebugAccess();
    if (change == kernel::CapabilityChange::Failed) {
        win32::SetError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Like Windows, the call succeeds when a privilege is not held, and says
    // so in the last error.
    win32::SetError(change == kernel::CapabilityChange::NotAllHeld || request.unknownPrivilege
                        ? ERROR_NOT_ALL_ASSIGNED
                        : ERROR_SUCCESS);
    return TRUE;
}
