// Shared pieces of the Win32 layer for Linux. This header includes no Win32
// declarations and no host socket headers, so both sides may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lystrel::layer {

/// The directory under which the layer reads /proc, /sys and the unit
/// directories. "/" for the program; tests point it at fixture trees.
void SetRoot(std::string root);
const std::string& Root();
/// The host path of an absolute path such as "/proc/1/stat" under the root.
std::string HostPath(std::string_view absolute);

/// The thread's last error, shared by GetLastError and WSAGetLastError.
void SetError(uint32_t code);
uint32_t Error();

/// Text from Linux may hold any byte but NUL, and need not be valid UTF-8.
/// Free text (an image path, a unit's description) is handed over with valid
/// UTF-8 kept readable, but with every byte \xHH that could break a report
/// line, drive a terminal or reorder what a reader sees: C0 controls, DEL,
/// bytes that are not part of a valid UTF-8 sequence (stray continuation
/// bytes, overlong forms, surrogates, code points above U+10FFFF), and the
/// bytes of the C1 controls U+0080-U+009F and of the bidirectional overrides
/// and isolates U+202A-U+202E and U+2066-U+2069. A backslash becomes \\, so
/// that an escape and a literal backslash cannot be confused.
std::string EscapeText(std::string_view text);

/// A systemd unit name as systemd spells it, so that it can be given back to
/// systemctl: its backslashes belong to the name (as in
/// "dev-disk-by\x2duuid") and stay single. systemd never lets a unit name
/// hold a byte that EscapeText escapes other than the backslash; should one
/// appear anyway, it is escaped as EscapeText does.
std::string EscapeUnitName(std::string_view name);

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

}  // namespace lystrel::layer
