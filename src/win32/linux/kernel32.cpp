// Last-error codes and handles.
#include "layer.h"
#include "win32.h"

using namespace lystrel;

DWORD WINAPI GetLastError() { return win32::Error(); }

void WINAPI SetLastError(DWORD dwErrCode) { win32::SetError(dwErrCode); }

int WINAPI WSAGetLastError() { return static_cast<int>(win32::Error()); }

HANDLE WINAPI GetCurrentProcess() { return win32::CurrentProcessHandle(); }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Closing the pseudo-handle of the current process succeeds and does nothing.
    if (hObject == win32::CurrentProcessHandle()) return TRUE;
    if (hObject == nullptr || !win32::ReleaseHandle(hObject)) {
        win32::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
