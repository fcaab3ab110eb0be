// Reading whole files of /proc, whose sizes the kernel does not report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lystrel::layer {

/// Reads the whole file at the host path into `text`, however long it is.
/// False, with `text` empty, when it cannot be opened, cannot be read to its
/// end, holds more than `limit` bytes or more than memory can take: a file
/// is never handed over cut, so no caller parses a line that the read cut.
bool ReadWholeFile(const std::string& hostPath, std::string& text, size_t limit = SIZE_MAX);

}  // namespace lystrel::layer
