// Reading whole files of /proc, whose sizes the kernel does not report, and
// the decimal numbers they and /proc's names are written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lystrel::kernel {

/// Reads the whole file at the host path into `text`, however long it is.
/// False, with `text` empty, when it cannot be opened, cannot be read to its
/// end, holds more than `limit` bytes or more than memory can take: a file
/// is never handed over cut, so no caller parses a line that the read cut.
bool ReadWholeFile(const std::string& hostPath, std::string& text, size_t limit = SIZE_MAX);

/// The unsigned decimal number that `text` is, digits only; none for an
/// empty text, any other byte or a value above 2^64-1.
std::optional<uint64_t> ParseDecimal(std::string_view text);

}  // namespace lystrel::kernel
