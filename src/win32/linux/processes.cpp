// OpenProcess and QueryFullProcessImageNameA over /proc/PID.
//
// OpenProcess reads the process's exe link at once and the handle keeps what
// it read, so a handle keeps naming the image of the process it was opened
// for even if its pid is reused afterwards. In the common case that costs one
// system call per process opened. A link the caller may not read refuses the
// open with 5, as Windows refuses to open a process the caller may not
// inspect; /proc/PID itself is opened only when the link is missing, to tell
// a process that is gone from one without an image (a kernel thread). The
// link is read inside a DebugAccess scope: reading other users' exe links is
// what the debug capabilities are for.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "layer.h"
#include "root.h"
#include "text_escape.h"
#include "win32.h"

using namespace lystrel;

namespace {

constexpr DWORD kErrorGenFailure = 31;

struct ProcessObject : win32::HandleObject {
    DWORD pid = 0;
    /// The exe link's target, valid when exeError is 0.
    std::string exe;
    /// The errno of reading the exe link, or 0.
    int exeError = 0;
};

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ESRCH:
        return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return kErrorGenFailure;
    }
}

// The target of the exe link at `path`; false with errno set.
bool ReadExeLink(const std::string& path, std::string& target) {
    size_t size = 256;
    for (;;) {
        target.resize(size);
        const ssize_t length =
            kernel::Faulted(kernel::Fault::ExeLinkRead) ? -1 : readlink(path.c_str(), &target[0], size);
        if (length < 0) return false;
        if (static_cast<size_t>(length) < size) {
            target.resize(static_cast<size_t>(length));
            return true;
        }
        if (size >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return false;
        }
        size *= 2;
    }
}

}  // namespace

namespace {

HANDLE OpenProcessObject(DWORD dwProcessId) {
    const std::string directory = kernel::HostPath("/proc/" + std::to_string(dwProcessId));
    auto process = std::make_unique<ProcessObject>();
    process->pid = dwProcessId;
    int linkError = 0;
    {
        // errno is taken inside the scope: lowering the capabilities at its
        // end makes system calls of its own.
        const kernel::DebugAccess access;
        if (!ReadExeLink(directory + "/exe", process->exe)) linkError = errno == 0 ? EIO : errno;
    }
    if (linkError != 0) {
        process->exeError = linkError;
        if (process->exeError == EACCES || process->exeError == EPERM) {
            win32::SetError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        kernel::ThrowIfExhausted(process->exeError);
        // The link could not be read otherwise: the process may be gone or
        // may have no image (a kernel thread). Its directory tells which.
        const kernel::Descriptor opened(
            kernel::OpenFolder(kernel::kNoFolder, directory.c_str(), kernel::Fault::ProcessOpen));
        if (!opened.valid()) {
            const int error = errno;
            win32::SetError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    return win32::RegisterHandle(std::move(process));
}

}  // namespace

HANDLE WINAPI OpenProcess(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
    if (dwProcessId == 0) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return OpenProcessObject(dwProcessId);
    } catch (...) {
        win32::SetError(win32::ExhaustionError());
        return nullptr;
    }
}

BOOL WINAPI QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, PDWORD lpdwSize) {
    // The pseudo-handle of GetCurrentProcess names the calling process.
    ProcessObject self;
    ProcessObject* process = &self;
    if (hProcess == win32::CurrentProcessHandle()) {
        try {
            if (!ReadExeLink(kernel::HostPath("/proc/self/exe"), self.exe)) self.exeError = errno;
        } catch (...) {
            win32::SetError(win32::ExhaustionError());
            return FALSE;
        }
    } else {
        process = dynamic_cast<ProcessObject*>(win32::LookupHandle(hProcess));
    }
    if (process == nullptr) {
        win32::SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the Win32 path form (flags 0) is offered.
    if (dwFlags != 0 || lpExeName == nullptr || lpdwSize == nullptr) {
        win32::SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process->exeError != 0) {
        win32::SetError(ErrorFromErrno(process->exeError));
        return FALSE;
    }
    std::string path;
    try {
        path = kernel::EscapeText(process->exe);
    } catch (...) {
        win32::SetError(win32::ExhaustionError());
        return FALSE;
    }
    if (path.size() + 1 > *lpdwSize) {
        win32::SetError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpExeName, path.c_str(), path.size() + 1);
    *lpdwSize = static_cast<DWORD>(path.size());
    return TRUE;
}
