// Reads files of /proc to their end.
#include "proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "fault_injection.h"

namespace lystrel::kernel {

bool ReadWholeFile(const std::string& hostPath, std::string& text, size_t limit) {
    text.clear();
    const int fd = Faulted(Fault::ProcFileOpen) ? -1 : open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Room for one byte past the limit tells a file that ends at the limit
    // from one that goes on.
    const size_t most = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    size_t used = 0;
    bool ok = true;
    try {
        for (;;) {
            if (used == text.size()) {
                size_t grown = text.size() < 4096 ? 4096 : text.size() * 2;
                if (grown > most || grown < text.size()) grown = most;
                if (grown == text.size()) {
                    ok = false;  // no more room at all
                    break;
                }
                text.resize(grown);
            }
            const ssize_t count = Faulted(Fault::ProcFileRead) ? -1 : read(fd, &text[used], text.size() - used);
            if (count < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (count == 0) break;
            used += static_cast<size_t>(count);
            if (used > limit) {
                ok = false;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    } catch (const std::length_error&) {
        ok = false;
    }
    close(fd);
    if (!ok) {
        std::string().swap(text);
        return false;
    }
    text.resize(used);
    return true;
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace lystrel::kernel
