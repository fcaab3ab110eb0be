// OpenProcess and QueryFullProcessImageNameA over /proc/PID.
//
// OpenProcess takes the process's image at once and the handle keeps it, so
// a handle keeps naming the image of the process it was opened for even if
// its pid is reused afterwards. The image is the one read for the owners of
// the last table (process_images.h) while the process is still there, and
// read now otherwise. An image the caller may not read refuses the open with
// 5, as Windows refuses to open a process the caller may not inspect;
// /proc/PID itself is opened only when the link is missing, to tell a
// process that is gone from one without an image (a kernel thread).
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "files.h"
#include "layer.h"
#include "process_images.h"
#include "text_escape.h"
#include "win32.h"

using namespace lystrel;

namespace {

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
        return win32::kErrorGenFailure;
    }
}

HANDLE OpenProcessObject(DWORD dwProcessId) {
    auto process = std::make_unique<ProcessObject>();
    process->pid = dwProcessId;
    const kernel::ImageRead* kept = kernel::KeptImage(dwProcessId);
    const kernel::ImageRead image = kept != nullptr ? *kept : kernel::ReadImage(dwProcessId);
    process->exe = image.path;
    process->exeError = image.error;
    if (process->exeError == EACCES || process->exeError == EPERM) {
        win32::SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (process->exeError != 0) {
        // The link could not be read otherwise: the process may be gone or
        // may have no image (a kernel thread). Its folder tells which.
        const int error = kernel::ProcessFolderError(dwProcessId);
        if (error != 0) {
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
            const kernel::ImageRead image = kernel::ReadOwnImage();
            self.exe = image.path;
            self.exeError = image.error;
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
