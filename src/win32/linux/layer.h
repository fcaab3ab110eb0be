// src/win32/linux/: the Win32 faces for Linux. Each file defines a group of
// the functions that src/win32/declarations.h declares (IP Helper tables,
// service manager, access tokens, processes, Windows Sockets, file times,
// kernel32) and keeps their Win32 contracts: arguments checked, sizes and
// error codes as Windows gives them. What they report they take from the
// kernel readers of src/linux/, which know nothing of Win32.
//
// This header: the state the faces share, the thread's last error and the
// table of the handles they hand out. It includes no Win32 declarations and
// no host socket headers, so both sides of a face may use it. These helpers
// live in lystrel::win32, the readers they call in lystrel::kernel; the Win32
// functions the faces define stay global.
#pragma once

#include <cstdint>
#include <memory>

namespace lystrel::win32 {

/// Error codes that several faces give and the declarations do not name.
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kRpcServerUnavailable = 1722;  // a machine other than this one

/// The thread's last error, shared by GetLastError and WSAGetLastError.
void SetError(uint32_t code);
uint32_t Error();

/// The Win32 error code for the exception being handled, for a face to
/// return or set instead of letting it pass: the readers throw when the
/// process runs out of descriptors (ERROR_TOO_MANY_OPEN_FILES, 4) or memory
/// (ERROR_NOT_ENOUGH_MEMORY, 8), and no exception may leave a Win32
/// function. Call it only inside a catch block.
uint32_t ExhaustionError();

/// An object behind a HANDLE handed out by the layer.
struct HandleObject {
    virtual ~HandleObject() = default;
};

/// Keeps the object alive until ReleaseHandle; the result is the HANDLE.
void* RegisterHandle(std::unique_ptr<HandleObject> object);
/// The object behind a live handle, or null for an unknown or closed one.
HandleObject* LookupHandle(void* handle);
/// Destroys the object; false for an unknown or closed handle.
bool ReleaseHandle(void* handle);

/// The pseudo-handle of the current process, as GetCurrentProcess gives it.
inline void* CurrentProcessHandle() { return reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }

}  // namespace lystrel::win32
